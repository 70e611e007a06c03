/*
 * Checks the Opus framer from outside. Interleaved 48 kHz stereo floats are pushed in slices, and
 * each complete 960-frame block becomes one packet, handed to a callback with a sequence number
 * and a frame position. The tests decode those packets back with libopus and compare them byte for
 * byte with a reference encoder configured by hand. They also check the numbering across uneven
 * pushes, the payload limit, error reporting for a refused setting or a zero limit, and that
 * steady streaming makes no heap allocation.
 */
#include "plugin/framer/framer.hpp"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/alloc_counter.hpp"
#include "tests/support/tone_reading.hpp"

namespace tonvera {
namespace {

struct Packet {
    std::uint32_t sequence;
    std::uint64_t position;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Packet&, const Packet&) = default;
};

// Copies each packet's bytes into its own vector, so the packets can still be compared after push
// returns.
struct Recorder {
    std::vector<Packet>* packets;
    void operator()(std::uint32_t sequence, std::uint64_t position,
                    std::span<const std::uint8_t> bytes) const {
        packets->push_back({sequence, position, {bytes.begin(), bytes.end()}});
    }
};

// Throws (failing the test) when the encoder cannot be built.
Framer make(std::uint32_t bitrate = SEND_BITRATE) {
    // The construction result carries either a framer or an OpusError, and its text becomes the
    // exception message.
    auto framer = framer::encoder(bitrate);
    if (!framer) throw std::runtime_error(framer.error().text());
    return std::move(*framer);
}

// 1 kHz left at 0.5 and 1.5 kHz right at 0.25, 48 kHz interleaved.
std::vector<float> tones(std::size_t frames) {
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        out[2 * i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * t));
        out[2 * i + 1] = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * 1500.0 * t));
    }
    return out;
}

// Two sweeps under noise gated on and off every 125 ms: content on which the encoder's
// settings show in its packets.
std::vector<float> music(std::size_t frames) {
    // A fixed seed makes the noise, and so the packets, the same on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        // t * 8 changes every 125 ms. Odd periods get loud noise (0.5) and even ones nearly none
        // (0.02), so the encoder faces both transients and quiet passages.
        const double gate = static_cast<int>(t * 8) % 2 == 1 ? 0.5 : 0.02;
        out[2 * i] = static_cast<float>(
            0.4 * std::sin(2.0 * std::numbers::pi * (100 + 3000 * t) * t) + gate * uniform(random));
        out[2 * i + 1] = static_cast<float>(
            0.3 * std::sin(2.0 * std::numbers::pi * (300 + 2000 * t) * t) + gate * uniform(random));
    }
    return out;
}

std::vector<float> noise(std::size_t frames) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.9f, 0.9f);
    std::vector<float> out(2 * frames);
    for (float& x : out) x = uniform(random);
    return out;
}

// Pushes input in 5 ms ticks, as the stream loop does.
std::vector<Packet> push_ticks(Framer& framer, std::span<const float> input,
                               std::size_t max_payload = Framer::PACKET_CAPACITY) {
    std::vector<Packet> packets;
    // 480 interleaved values are 240 stereo frames, 5 ms at 48 kHz; the last slice may be shorter.
    for (std::size_t pos = 0; pos < input.size(); pos += 480) {
        const auto pushed =
            framer.push(input.subspan(pos, std::min<std::size_t>(480, input.size() - pos)),
                        max_payload, Recorder{&packets});
        EXPECT_TRUE(pushed.has_value()) << pushed.error().text();
    }
    return packets;
}

TEST(Framer, PacketsDecodeBackToTheTones) {
    Framer framer = make();
    const std::vector<Packet> packets = push_ticks(framer, tones(48000 * 2));
    // Two seconds are 96000 frames, which at 960 frames per packet makes exactly 100 packets with
    // nothing left over.
    ASSERT_EQ(packets.size(), 100u);

    struct DecoderDeleter {
        void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
    };
    int error = 0;
    std::unique_ptr<OpusDecoder, DecoderDeleter> decoder(opus_decoder_create(48000, 2, &error));
    ASSERT_EQ(error, OPUS_OK);
    std::vector<float> decoded;
    std::vector<float> frame(2 * 960);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // Sequences count from 0, and positions advance 960 frames per packet.
        EXPECT_EQ(packets[i].sequence, i);
        EXPECT_EQ(packets[i].position, 960 * i);
        const int frames = opus_decode_float(decoder.get(), packets[i].bytes.data(),
                                             static_cast<opus_int32>(packets[i].bytes.size()),
                                             frame.data(), 960, 0);
        ASSERT_EQ(frames, 960);
        decoded.insert(decoded.end(), frame.begin(), frame.end());
    }

    // One second after the codec's start-up. The codec itself leaves sidebands at the 50 Hz
    // packet rate about 50 dB down; a frame encoded from the wrong samples shows far louder.
    for (std::size_t c = 0; c < 2; ++c) {
        const double hz = c == 0 ? 1000.0 : 1500.0;
        const double amplitude = c == 0 ? 0.5 : 0.25;
        const auto reading =
            testing::read_tone(testing::channel(decoded, 2, c, 24000, 48000), 48000, hz);
        // The peak must land exactly on the tone's frequency, the level must be within 0.2 dB, and
        // every other component must be more than 40 dB down.
        EXPECT_EQ(reading.peak_hz, hz) << "channel " << c;
        EXPECT_NEAR(testing::decibels(reading.amplitude / amplitude), 0.0, 0.2) << "channel " << c;
        EXPECT_LT(testing::decibels(reading.strongest_other / amplitude), -40.0)
            << "channel " << c << " at " << reading.strongest_other_hz << " Hz";
    }
}

TEST(Framer, NumbersEveryPacketAndKeepsTheIncompleteFrame) {
    Framer framer = make();
    const std::vector<float> input = tones(10000);
    using Numbers = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
    std::vector<Packet> packets;
    auto push = [&](std::size_t first, std::size_t count) {
        packets.clear();
        const auto pushed = framer.push(std::span(input).subspan(first, count),
                                        Framer::PACKET_CAPACITY, Recorder{&packets});
        EXPECT_TRUE(pushed.has_value());
        Numbers numbers;
        for (const Packet& p : packets) numbers.emplace_back(p.sequence, p.position);
        return numbers;
    };

    // 1919 values are one short of the 1920 that make one stereo frame of 960, so nothing comes
    // out until the next value arrives.
    EXPECT_EQ(push(0, 1919), Numbers{});
    EXPECT_EQ(push(1919, 1), (Numbers{{0, 0}}));
    // 5000 samples: two frames, and 1160 samples wait for the next call.
    EXPECT_EQ(push(1920, 5000), (Numbers{{1, 960}, {2, 1920}}));
    EXPECT_EQ(push(6920, 759), Numbers{});
    EXPECT_EQ(push(7679, 1), (Numbers{{3, 2880}}));
    // An empty push with no frame complete hands out nothing.
    EXPECT_EQ(push(7680, 0), Numbers{});
}

TEST(Framer, ZeroPayloadLimitFailsWithoutHandingOutOrNumberingAPacket) {
    Framer framer = make();
    const std::vector<float> input = tones(960);
    std::vector<Packet> packets;
    const auto pushed = framer.push(input, 0, Recorder{&packets});
    ASSERT_FALSE(pushed.has_value());
    // The error text is the description of the code twice, joined by a colon, as the OpusError
    // test below checks.
    EXPECT_EQ(pushed.error().text(),
              "Passed argument violated Opus' specified requirements: Passed argument violated "
              "Opus' specified requirements");
    EXPECT_TRUE(packets.empty());

    // The frame is still there and still gets the first numbers.
    ASSERT_TRUE(framer.push({}, Framer::PACKET_CAPACITY, Recorder{&packets}).has_value());
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].sequence, 0u);
    EXPECT_EQ(packets[0].position, 0u);
}

// Noise at the highest bitrate wants far more than 1275 bytes a frame, so the limit binds.
TEST(Framer, PacketsNeverExceedTheLimitOrThePacketBuffer) {
    struct Row {
        std::size_t max_payload, largest;
    };
    const std::vector<float> input = noise(48000 / 5);
    // 1275 bytes is the largest Opus packet for one frame. That is why limits of 4000 and 1276
    // both yield 1275, while lower limits of 1187 and 300 are reached exactly.
    for (const Row row : {Row{4000, 1275}, Row{1276, 1275}, Row{1187, 1187}, Row{300, 300}}) {
        SCOPED_TRACE(row.max_payload);
        // The largest 32-bit bitrate makes the encoder want as many bytes as it can get, so the
        // limit is always the binding constraint.
        Framer framer = make(4294967295u);
        std::size_t largest = 0;
        for (const Packet& p : push_ticks(framer, input, row.max_payload)) {
            largest = std::max(largest, p.bytes.size());
        }
        EXPECT_EQ(largest, row.largest);
    }
}

// The packets equal those of an encoder set up by hand with the stream's settings: 48 kHz
// stereo, general audio, the bitrate (capped at the largest 32-bit signed value), music,
// constrained VBR, complexity 8. At 32 kbit/s a wrong signal type or complexity changes the
// packets of this content.
TEST(Framer, EncodesWithTheStreamSettings) {
    struct EncoderDeleter {
        void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
    };
    const std::vector<float> input = music(48000);
    struct Row {
        std::uint32_t bitrate;
        opus_int32 applied;
    };
    for (const Row row : {Row{SEND_BITRATE, 256000}, Row{32000, 32000},
                          Row{2147483648u, 2147483647}, Row{4294967295u, 2147483647}}) {
        SCOPED_TRACE(row.bitrate);
        int error = 0;
        std::unique_ptr<OpusEncoder, EncoderDeleter> reference(
            opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error));
        ASSERT_EQ(error, OPUS_OK);
        opus_encoder_ctl(reference.get(), OPUS_SET_BITRATE(row.applied));
        opus_encoder_ctl(reference.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
        opus_encoder_ctl(reference.get(), OPUS_SET_VBR_CONSTRAINT(1));
        opus_encoder_ctl(reference.get(), OPUS_SET_COMPLEXITY(8));
        std::vector<Packet> expected;
        std::vector<std::uint8_t> buffer(1275);
        // Only whole 1920-value frames are encoded. One second of music is exactly 50 of them, so
        // push_ticks leaves nothing buffered either.
        for (std::size_t i = 0; i + 1920 <= input.size(); i += 1920) {
            const opus_int32 n =
                opus_encode_float(reference.get(), input.data() + i, 960, buffer.data(), 1275);
            ASSERT_GT(n, 0);
            // Expected numbering matches the framer's: the index as sequence, and 960 frames per
            // packet as position.
            expected.push_back({static_cast<std::uint32_t>(expected.size()),
                                960 * expected.size(),
                                {buffer.begin(), buffer.begin() + n}});
        }

        Framer framer = make(row.bitrate);
        EXPECT_EQ(push_ticks(framer, input), expected);
    }
}

TEST(Framer, ARefusedSettingEndsTheConstructionWithItsError) {
    // A bitrate of 0 is refused by the encoder, and construction returns that error's code.
    const auto framer = framer::encoder(0);
    ASSERT_FALSE(framer.has_value());
    EXPECT_EQ(framer.error().code, OPUS_BAD_ARG);
}

TEST(OpusError, TextRepeatsTheDescriptionOfTheCode) {
    struct Row {
        int code;
        std::string description;
    };
    // Codes -1 to -7 keep their own descriptions; -8, past them, gets the fallback text.
    const Row rows[] = {
        {-1, "Passed argument violated Opus' specified requirements"},
        {-2, "Passed buffer was too small"},
        {-3, "Internal error inside Opus occured"},
        {-4, "Opus received a packet violating requirements"},
        {-5, "Unimplemented code branch was attempted to be executed"},
        {-6, "Opus-type instance is in an invalid state"},
        {-7, "Opus was unable to allocate memory"},
        {-8,
         "Opus returned a non-negative error code; this may be a defect of Opus or of the "
         "code that calls it"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(OpusError{row.code}.text(), row.description + ": " + row.description);
    }
}

TEST(Framer, AllocatesNothingInSteadyStreaming) {
    Framer framer = make();
    const std::vector<float> input = tones(48000);
    std::size_t bytes = 0;
    auto count = [&bytes](std::uint32_t, std::uint64_t, std::span<const std::uint8_t> packet) {
        bytes += packet.size();
    };
    bool encoded = true;
    auto feed = [&](std::size_t first, std::size_t last) {
        for (std::size_t pos = first; pos < last; pos += 480) {
            // The && stops pushing after the first failure, and encoded records whether every push
            // succeeded.
            encoded = encoded && framer.push(std::span(input).subspan(pos, 480), 1200, count);
        }
    };
    // The first 4800 values, two and a half frames, run before counting, so the first packets'
    // one-time allocations fall outside the measured part.
    feed(0, 4800);
    std::size_t allocations = 0;
    {
        testing::AllocationCounter counter;
        feed(4800, input.size());
        allocations = counter.allocations();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(encoded);
    // Packets must actually have been produced, or a zero allocation count would prove nothing.
    EXPECT_GT(bytes, 0u);
}

}  // namespace
}  // namespace tonvera
