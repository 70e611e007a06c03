#include "plugin/resample/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/alloc_counter.hpp"
#include "tests/support/tone_reading.hpp"

namespace tonvera {
namespace {

struct Tone {
    double hz;
    double amplitude;
};

std::vector<float> stereo(std::uint32_t rate, std::size_t frames, const std::vector<Tone>& left,
                          const std::vector<Tone>& right) {
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (std::size_t c = 0; c < 2; ++c) {
            double v = 0.0;
            for (const Tone& tone : c == 0 ? left : right) {
                v += tone.amplitude * std::sin(2.0 * std::numbers::pi * tone.hz * t);
            }
            out[2 * i + c] = static_cast<float>(v);
        }
    }
    return out;
}

// Feeds input in pieces of uneven, partly odd sizes, as the ring hands them out.
std::vector<float> run(Resampler& resampler, std::span<const float> input) {
    static constexpr std::size_t PIECES[] = {441, 1, 880, 37, 2000, 263, 1764, 3};
    std::vector<float> out;
    std::vector<float> piece;
    for (std::size_t pos = 0, i = 0; pos < input.size(); ++i) {
        const std::size_t n = std::min(PIECES[i % std::size(PIECES)], input.size() - pos);
        piece.clear();
        resampler.process(input.subspan(pos, n), piece);
        out.insert(out.end(), piece.begin(), piece.end());
        pos += n;
    }
    return out;
}

// Throws (failing the test) when the rate is refused.
Resampler make(std::uint32_t rate) {
    auto resampler = Resampler::create(rate);
    if (!resampler) throw std::runtime_error(resampler.error().text());
    return std::move(*resampler);
}

std::size_t appended(Resampler& resampler, std::size_t samples) {
    std::vector<float> out;
    resampler.process(std::vector<float>(samples, 0.25f), out);
    return out.size();
}

TEST(Resampler, PassesSamplesThroughAt48kAfterWhatOutHeld) {
    Resampler resampler = make(48000);
    for (const std::vector<float>& input :
         {std::vector<float>{}, std::vector<float>{0.5f, -0.25f, 1.5f},
          stereo(48000, 1000, {{440, 0.5}}, {{880, 0.5}})}) {
        std::vector<float> out{7.0f, 8.0f};
        resampler.process(input, out);
        std::vector<float> expected{7.0f, 8.0f};
        expected.insert(expected.end(), input.begin(), input.end());
        EXPECT_EQ(out, expected);
    }
}

TEST(Resampler, ConvertsInTheBlocksOfEachRate) {
    struct Row {
        std::uint32_t rate;
        std::size_t chunk, subchunks, block_in, block_out, first_call_frames;
    };
    const Row rows[] = {
        {44100, 441, 1, 441, 480, 480}, {88200, 882, 3, 294, 160, 480},
        {96000, 960, 3, 320, 160, 480}, {192000, 1920, 7, 276, 69, 414},
        {22050, 220, 1, 294, 640, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        const std::size_t chunk = resample::chunk_frames(row.rate);
        EXPECT_EQ(chunk, row.chunk);
        EXPECT_EQ(resample::subchunk_count(chunk), row.subchunks);
        auto converter =
            FftConverter::create(row.rate, STREAM_RATE, chunk, resample::subchunk_count(chunk), 2);
        ASSERT_TRUE(converter.has_value());
        EXPECT_EQ(converter->block_input_frames(), row.block_in);
        EXPECT_EQ(converter->block_output_frames(), row.block_out);

        Resampler resampler = make(row.rate);
        EXPECT_EQ(appended(resampler, 2 * row.chunk), 2 * row.first_call_frames);
    }
    // At 22050 Hz output starts once a whole block of 294 frames is in.
    Resampler resampler = make(22050);
    EXPECT_EQ(appended(resampler, 440), 0u);
    EXPECT_EQ(appended(resampler, 440), 1280u);
}

TEST(Resampler, KeepsLessThanAChunkPendingBetweenCalls) {
    Resampler resampler = make(44100);
    EXPECT_EQ(appended(resampler, 880), 0u);
    EXPECT_EQ(appended(resampler, 2), 960u);
    // Two chunks (1764 samples) go through, 236 wait and complete a chunk with 646 more.
    EXPECT_EQ(appended(resampler, 2000), 1920u);
    EXPECT_EQ(appended(resampler, 645), 0u);
    EXPECT_EQ(appended(resampler, 1), 960u);

    std::vector<float> out{1.0f, 2.0f, 3.0f};
    resampler.process(std::vector<float>(882, 0.0f), out);
    ASSERT_EQ(out.size(), 3u + 960u);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[2], 3.0f);
}

TEST(Resampler, RefusesZeroAndRatesItCannotConvertInTime) {
    struct Row {
        std::uint32_t rate;
        std::string text;
    };
    const Row refused[] = {
        {0,
         "Input and output sample rates must both be > 0. Provided input: 0, provided "
         "output: 48000"},
        {44101,
         "The ratio of 44101 Hz to 48000 Hz reduces to 44101:48000, with the prime factor 44101; "
         "prime factors up to 97 are supported"},
        {44056,
         "The ratio of 44056 Hz to 48000 Hz reduces to 5507:6000, with the prime factor 5507; "
         "prime factors up to 97 are supported"},
        {16807,
         "Converting 16807 Hz to 48000 Hz needs input blocks of 16807 frames; at most 8192 are "
         "supported"},
        {768001, "Sample rate 768001 Hz is above the highest supported rate of 768000 Hz"},
        {4294967295u, "Sample rate 4294967295 Hz is above the highest supported rate of 768000 Hz"},
    };
    for (const Row& row : refused) {
        const auto resampler = Resampler::create(row.rate);
        ASSERT_FALSE(resampler.has_value()) << row.rate;
        EXPECT_EQ(resampler.error().text(), row.text);
    }
    // Rates below 100 Hz, the common ones and their video pull-up and pull-down variants.
    for (std::uint32_t rate : {1u, 11u, 96u, 97u, 8000u, 11025u, 32000u, 44144u, 47250u, 47952u,
                               48048u, 88200u, 176400u, 352800u, 384000u, 705600u, 768000u}) {
        const auto resampler = Resampler::create(rate);
        EXPECT_TRUE(resampler.has_value()) << rate << " Hz: " << resampler.error().text();
    }
}

// A 1 kHz tone left and a 1.5 kHz tone right (so that crosstalk shows), and for rates above
// 48 kHz a loud 26 kHz tone in both that must not fold back into the output band. Images,
// aliases and crosstalk must stay 80 dB down; the filter stops 100 dB, and so does the test.
TEST(Resampler, KeepsTonesAndLevelsWithoutImagesAliasesOrCrosstalk) {
    for (std::uint32_t rate : {44100u, 96000u, 22050u, 192000u}) {
        SCOPED_TRACE(rate);
        std::vector<Tone> left{{1000, 0.5}};
        std::vector<Tone> right{{1500, 0.25}};
        if (rate > STREAM_RATE) {
            left.push_back({26000, 0.4});
            right.push_back({26000, 0.4});
        }
        Resampler resampler = make(rate);
        const std::vector<float> out = run(resampler, stereo(rate, rate * 3 / 2, left, right));
        ASSERT_GE(out.size(), 2u * 60000u);

        // One second after a quarter second of start-up.
        for (std::size_t c = 0; c < 2; ++c) {
            const Tone& tone = c == 0 ? left[0] : right[0];
            const auto signal = testing::channel(out, 2, c, 12000, 48000);
            const testing::ToneReading reading = testing::read_tone(signal, STREAM_RATE, tone.hz);
            EXPECT_EQ(reading.peak_hz, tone.hz) << "channel " << c;
            EXPECT_NEAR(testing::decibels(reading.amplitude / tone.amplitude), 0.0, 0.1)
                << "channel " << c;
            EXPECT_LT(testing::decibels(reading.strongest_other / tone.amplitude), -100.0)
                << "channel " << c << " at " << reading.strongest_other_hz << " Hz";
        }
    }
}

TEST(Resampler, AllocatesNothingInSteadyStreaming) {
    for (std::uint32_t rate : {44100u, 192000u, 22050u, 48000u}) {
        SCOPED_TRACE(rate);
        Resampler resampler = make(rate);
        // Ticks of about 5 ms, alternately a little short and a little long.
        const std::size_t tick = 2 * (rate / 200);
        const std::vector<float> input = stereo(rate, rate / 100, {{1000, 0.5}}, {{700, 0.5}});
        std::vector<float> out;
        out.reserve(2 * 4800);
        auto feed = [&](std::size_t ticks) {
            for (std::size_t i = 0; i < ticks; ++i) {
                out.clear();
                resampler.process(std::span(input).first(i % 2 == 0 ? tick - 2 : tick + 2), out);
            }
        };
        feed(20);
        std::size_t allocations = 0;
        {
            testing::AllocationCounter counter;
            feed(400);
            allocations = counter.allocations();
        }
        EXPECT_EQ(allocations, 0u);
    }
}

}  // namespace
}  // namespace tonvera
