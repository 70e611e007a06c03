#include "plugin/resample/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/resample/wide.hpp"
#include "tests/plugin/resample/impulse_latency.hpp"
#include "tests/plugin/resample/sine_fit.hpp"
#include "tests/support/alloc_counter.hpp"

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
    static constexpr std::size_t PIECES[] = {441, 1, 880, 37, 2000, 263, 1764, 3, 9001};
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

// Both kinds of kernel where the CPU has the 8-lane ones, else the 4-lane ones only: for
// each, the stages built while it is current use it.
std::vector<bool> narrow_kernel_choices() {
    return resample::wide_kernels() ? std::vector<bool>{false, true} : std::vector<bool>{true};
}

class NarrowKernels {
public:
    explicit NarrowKernels(bool narrow) { resample::force_narrow_kernels(narrow); }
    ~NarrowKernels() { resample::force_narrow_kernels(false); }
    NarrowKernels(const NarrowKernels&) = delete;
    NarrowKernels& operator=(const NarrowKernels&) = delete;
};

// Throws (failing the test) when the rate is refused.
Resampler make(std::uint32_t rate) {
    auto resampler = Resampler::create(rate);
    if (!resampler) throw std::runtime_error(resampler.error().text());
    return std::move(*resampler);
}

// Host rates of every kind: the common ones, their video pull-down and pull-up variants
// (44056, 47952, 48048 Hz), rates one off them, whose ratio to 48 kHz reduces to nothing
// simpler (44101, 47999, 48001, 96001 Hz), low ones that are doubled first (up to 24000 Hz,
// which doubling alone takes to 48 kHz), and the highest.
const std::uint32_t AUDIO_RATES[] = {8000,  11025, 16000,  22050,  24000,  32000,  44056,
                                     44100, 44101, 47952,  47999,  48001,  48048,  88200,
                                     96000, 96001, 144000, 176400, 192000, 384000, 768000};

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

TEST(Resampler, BuildsForEveryPositiveRateUpToTheHighestAndRefusesTheRest) {
    for (const std::uint32_t rate :
         {1u, 2u, 11u, 97u, 99u, 100u, 101u, 8000u, 16000u, 44100u, 47250u, 352800u, 705600u}) {
        const auto resampler = Resampler::create(rate);
        EXPECT_TRUE(resampler.has_value()) << rate << " Hz: " << resampler.error().text();
    }
    for (const std::uint32_t rate : AUDIO_RATES) {
        EXPECT_TRUE(Resampler::create(rate).has_value()) << rate << " Hz";
    }

    struct Refused {
        std::uint32_t rate;
        std::string text;
    };
    const Refused refused[] = {
        {0,
         "Input and output sample rates must both be > 0. Provided input: 0, provided "
         "output: 48000"},
        {768001, "Sample rate 768001 Hz is above the highest supported rate of 768000 Hz"},
        {std::numeric_limits<std::uint32_t>::max(),
         "Sample rate 4294967295 Hz is above the highest supported rate of 768000 Hz"},
    };
    for (const Refused& row : refused) {
        const auto resampler = Resampler::create(row.rate);
        ASSERT_FALSE(resampler.has_value()) << row.rate;
        EXPECT_EQ(resampler.error().text(), row.text);
    }
}

// Every call converts all the whole frames it is given: after each call, however the input
// was cut (single samples, half frames, odd sizes, several blocks at once), the output holds
// the ratio's share of the input frames so far (48000 / rate output frames per input
// frame), to within three frames. Nothing is dropped, doubled or drifting over a long stream,
// and nothing waits for more input than the filters' lookahead: the output runs behind by
// that lookahead from its first frame on.
TEST(Resampler, ConvertsEveryWholeFrameAtOnce) {
    static constexpr std::size_t PIECES[] = {1, 441, 1, 880, 37, 2000, 263, 5, 1764, 3, 9001};
    for (const std::uint32_t rate : AUDIO_RATES) {
        SCOPED_TRACE(rate);
        Resampler resampler = make(rate);
        const std::vector<float> input(2 * static_cast<std::size_t>(rate) * 3, 0.25f);  // 3 s
        std::vector<float> out;
        std::size_t samples_in = 0;
        std::size_t frames_out = 0;
        for (std::size_t i = 0; samples_in < input.size(); ++i) {
            const std::size_t n =
                std::min(PIECES[i % std::size(PIECES)], input.size() - samples_in);
            out.clear();
            resampler.process(std::span(input).subspan(samples_in, n), out);
            ASSERT_EQ(out.size() % 2, 0u);
            samples_in += n;
            frames_out += out.size() / 2;
            const double share = static_cast<double>(samples_in / 2) * STREAM_RATE / rate;
            ASSERT_GE(static_cast<double>(frames_out), share) << "after " << samples_in;
            ASSERT_LT(static_cast<double>(frames_out), share + 3.0) << "after " << samples_in;
        }
    }
}

TEST(Resampler, AppendsAfterWhatOutHeld) {
    Resampler resampler = make(44100);
    const std::vector<float> input = stereo(44100, 4410, {{997, 0.5}}, {{3001, 0.5}});
    std::vector<float> alone;
    resampler.process(input, alone);
    ASSERT_FALSE(alone.empty());

    Resampler again = make(44100);
    std::vector<float> out{1.0f, 2.0f, 3.0f};
    again.process(input, out);
    ASSERT_EQ(out.size(), 3 + alone.size());
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 3), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(std::vector<float>(out.begin() + 3, out.end()), alone);
}

// A 997 Hz tone left and a 3001 Hz tone right, fed in uneven pieces, come out at their
// level with everything else (noise, images, aliases, crosstalk, a click where two blocks
// or calls meet) more than 120 dB down, and no single sample more than 90 dB off the fit.
TEST(Resampler, KeepsTonesAndLevelsWithNothingAddedAcrossBlocksAndCalls) {
    for (const bool narrow : narrow_kernel_choices()) {
        const NarrowKernels kernels(narrow);
        for (const std::uint32_t rate : AUDIO_RATES) {
            SCOPED_TRACE(::testing::Message()
                         << rate << (narrow ? " Hz, 4 lanes" : " Hz, 8 lanes"));
            Resampler resampler = make(rate);
            const std::vector<float> out =
                run(resampler, stereo(rate, rate * 3 / 2, {{997, 0.5}}, {{3001, 0.25}}));
            ASSERT_GE(out.size(), 2u * 60000u);
            // One second after a quarter second of start-up.
            for (const auto& [channel, tone] : {std::pair{0, Tone{997, 0.5}}, {1, {3001, 0.25}}}) {
                const testing::SineFit fit = testing::fit_sine(
                    out, static_cast<std::size_t>(channel), STREAM_RATE, tone.hz, 12000, 48000);
                EXPECT_NEAR(20.0 * std::log10(fit.amplitude / tone.amplitude), 0.0, 0.1)
                    << "channel " << channel;
                EXPECT_LT(fit.residual_db, -120.0) << "channel " << channel;
                EXPECT_LT(fit.worst_sample_db, -90.0) << "channel " << channel;
            }
        }
    }
}

// A tone at the top of the passband (20 kHz, or 0.9 x the lower Nyquist frequency below
// 44.4 kHz) comes out as flat and as clean: no filter stage may bend the top of the band,
// and converting up, its image (at the rate less the tone) must leave nothing in the output
// band but what is 120 dB down.
TEST(Resampler, KeepsTheTopOfThePassbandFlatWithoutImages) {
    for (const bool narrow : narrow_kernel_choices()) {
        const NarrowKernels kernels(narrow);
        for (const std::uint32_t rate : AUDIO_RATES) {
            const double hz = std::floor(std::min(20000.0, 0.45 * std::min(rate, STREAM_RATE)));
            SCOPED_TRACE(::testing::Message() << rate << " Hz, tone at " << hz << " Hz"
                                              << (narrow ? ", 4 lanes" : ", 8 lanes"));
            Resampler resampler = make(rate);
            const std::vector<float> out = run(resampler, stereo(rate, rate, {{hz, 0.5}}, {}));
            const testing::SineFit fit = testing::fit_sine(out, 0, STREAM_RATE, hz, 12000, 24000);
            EXPECT_NEAR(20.0 * std::log10(fit.amplitude / 0.5), 0.0, 0.1);
            EXPECT_LT(fit.residual_db, -120.0);
        }
    }
}

// Converting down, tones above the output band that would fold back onto it leave nothing
// in the output: from 24 kHz up, and where 96 kHz is halved straight to 48 kHz, from 28 kHz
// up (what lies between folds above the 20 kHz passband, which the encoder does not keep
// either).
TEST(Resampler, FoldsNothingBackIntoTheOutputBand) {
    struct Row {
        std::uint32_t rate;
        std::vector<double> above_hz;
    };
    const Row rows[] = {
        {48048, {24010}}, {88200, {28000, 40000}},         {96000, {28000, 40000, 47000}},
        {96001, {30000}}, {192000, {28000, 70000, 95000}}, {768000, {28000, 100000, 383000}}};
    for (const Row& row : rows) {
        for (const double hz : row.above_hz) {
            SCOPED_TRACE(::testing::Message() << row.rate << " Hz, tone at " << hz << " Hz");
            Resampler resampler = make(row.rate);
            const std::vector<float> out =
                run(resampler, stereo(row.rate, row.rate, {{hz, 0.5}}, {{hz, 0.5}}));
            double power = 0.0;
            for (std::size_t n = 2 * 12000; n < out.size(); ++n) power += out[n] * out[n];
            const double rms = std::sqrt(power / static_cast<double>(out.size() - 2 * 12000));
            EXPECT_LT(20.0 * std::log10(rms / (0.5 / std::sqrt(2.0))), -100.0);
        }
    }
}

// Fed in 5 ms ticks, as the stream loop does: an impulse's energy centre is written once at
// most 7 ms of input have followed it from 32 kHz up, 20 ms below, wherever it falls in the
// ticks: the tick's 5 ms and the filters' lookahead, nothing more.
TEST(Resampler, WritesAnImpulseWithin7MsFrom32kHzAnd20MsBelow) {
    const auto make_pointer = [](std::uint32_t rate) {
        return std::make_unique<Resampler>(make(rate));
    };
    for (const std::uint32_t rate : {8000u, 22050u, 32000u, 44056u, 44100u, 47952u, 48048u, 88200u,
                                     96000u, 96001u, 176400u, 192000u, 705600u, 768000u}) {
        const double worst = testing::worst_impulse_latency_ms(make_pointer, rate, 8);
        EXPECT_GT(worst, 0.0) << rate;
        EXPECT_LE(worst, rate >= 32000 ? 7.0 : 20.0) << rate;
    }
}

TEST(Resampler, AllocatesNothingInSteadyStreaming) {
    for (const std::uint32_t rate : {8000u, 44100u, 44101u, 96000u, 192000u, 48000u}) {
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
