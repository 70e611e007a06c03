// The process step on an in-process plug-in object: the send gain it hands to the capture,
// what reaches the ring, and the local output mute.
#include "plugin/lib/stream_plugin.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace tonvera {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// A block of `channels` channels holding `value`, processed in place.
struct Audio {
    Audio(std::size_t channels, std::size_t frames, float value = 1.0f)
        : samples(channels, std::vector<float>(frames, value)) {
        for (auto& channel : samples) pointers.push_back(channel.data());
    }
    AudioBlock block() { return {pointers, samples.front().size()}; }

    std::vector<std::vector<float>> samples;
    std::vector<float*> pointers;
};

// The ring's consumer half, taken from the streaming side's record as a stream run takes it.
CaptureReader take_reader(StreamPlugin& plugin) {
    return std::move(*plugin.stream_shared().take_reader());
}

class ProcessStep : public ::testing::Test {
protected:
    PluginParams& params() { return *std::static_pointer_cast<PluginParams>(plugin.params()); }
    CaptureShared& shared() { return plugin.capture().shared(); }
    void set_streaming(bool on) { shared().streaming.store(on); }
    void set_level(float db) { params().send_level_db->store(db); }

    // Processes `frames` frames of `value` on two channels and returns the output's left side.
    std::vector<float> run(std::size_t frames, float value = 1.0f) {
        Audio audio(2, frames, value);
        plugin.process(audio.block());
        return audio.samples[0];
    }

    // The left samples of everything the ring holds.
    std::vector<float> drain_left() {
        std::vector<float> left;
        const std::uint64_t n = reader.readable();
        if (n == 0) return left;
        auto chunk = reader.read_chunk(n);
        for (const auto part : {chunk->first(), chunk->second()}) {
            for (std::size_t i = 0; i < part.size(); i += 2) left.push_back(part[i]);
        }
        chunk->commit();
        return left;
    }

    float take_peak() { return std::bit_cast<float>(shared().peak.exchange(0)); }

    StreamPlugin plugin;
    CaptureReader reader = take_reader(plugin);
};

TEST_F(ProcessStep, AFreshObjectComputesTheSendGainOnItsFirstBlock) {
    // The default level is -6 dB, which the capture has not seen yet.
    EXPECT_EQ(plugin.capture().target_gain, 1.0f);
    run(16);
    EXPECT_NEAR(plugin.capture().target_gain, 0.501187f, 1e-6f);
    EXPECT_EQ(plugin.capture().gain, plugin.capture().target_gain);
    EXPECT_NEAR(take_peak(), 0.501187f, 1e-6f);  // the meter shows the level sent
}

TEST_F(ProcessStep, SendLevelsAreClampedAndNonNumbersFallBack) {
    struct Case {
        float db;
        float gain;
    };
    const Case cases[] = {
        {0.0f, 1.0f},         {6.0f, 1.995262f},    {12.0f, 1.995262f},
        {-30.0f, 0.0316228f}, {-40.0f, 0.0316228f}, {NaN, 0.501187f},
        {INF, 0.501187f},     {-INF, 0.501187f},    {-12.5f, 0.237137f},
    };
    for (const Case& c : cases) {
        set_level(c.db);
        run(8);
        EXPECT_NEAR(plugin.capture().target_gain, c.gain, c.gain * 1e-5f) << c.db;
        EXPECT_EQ(plugin.capture().gain, plugin.capture().target_gain) << c.db;
    }
}

// A level change jumps while no stream is live and ramps over 10 ms of the host rate while
// one is: the far side hears no click.
TEST_F(ProcessStep, ALevelChangeRampsOnlyWhileStreaming) {
    for (const float rate : {48000.0f, 44100.0f}) {
        SCOPED_TRACE(rate);
        plugin.initialize(rate);
        set_level(-6.0f);
        run(8);  // not streaming: set at once
        set_level(0.0f);
        run(8);
        EXPECT_EQ(plugin.capture().gain, 1.0f);

        set_level(-6.0f);
        set_streaming(true);
        drain_left();
        const std::vector<float> sent = [&] {
            run(1000);
            return drain_left();
        }();
        set_streaming(false);
        ASSERT_EQ(sent.size(), 1000u);
        const auto ramp_frames = static_cast<std::size_t>(rate / 100.0f);
        const float step = (1.0f - 0.501187f) / static_cast<float>(ramp_frames);
        EXPECT_NEAR(sent[0], 1.0f - step, 1e-5f);
        const std::size_t half = ramp_frames / 2;
        EXPECT_NEAR(sent[half - 1], 1.0f - static_cast<float>(half) * step, 1e-4f);
        EXPECT_GT(sent[ramp_frames - 3], 0.501187f);
        for (std::size_t i = ramp_frames + 1; i < sent.size(); ++i) {
            ASSERT_EQ(sent[i], plugin.capture().target_gain) << i;
        }
    }
}

// +7 dB after +6 dB targets the same gain: the ramp under way goes on as if nothing changed.
TEST_F(ProcessStep, ALevelThatMapsToTheSameGainLeavesARunningRampAlone) {
    StreamPlugin twin;
    auto twin_params = std::static_pointer_cast<PluginParams>(twin.params());
    for (StreamPlugin* p : {&plugin, &twin}) {
        Audio quiet(2, 8);
        p->process(quiet.block());  // -6 dB, set at once
        p->capture().shared().streaming.store(true);
    }
    twin_params->send_level_db->store(6.0f);
    for (const float db : {6.0f, 7.0f, 25.0f}) {
        set_level(db);
        run(100);
        Audio same(2, 100);
        twin.process(same.block());
    }
    const std::vector<float> sent = drain_left();
    std::vector<float> twin_sent;
    {
        CaptureReader twin_reader = take_reader(twin);
        auto chunk = twin_reader.read_chunk(twin_reader.readable());
        for (std::size_t i = 0; i < chunk->first().size(); i += 2) {
            twin_sent.push_back(chunk->first()[i]);
        }
    }
    ASSERT_EQ(sent.size(), 300u);
    EXPECT_EQ(sent, twin_sent);
    EXPECT_LT(sent[299], 1.995262f);  // still ramping: 480 frames at 48 kHz
}

// Only a live stream, not bypassed, with the local mute on, silences the track's output.
TEST_F(ProcessStep, TheOutputIsMutedOnlyWhileStreamingUnbypassedWithTheMuteOn) {
    for (int bits = 0; bits < 8; ++bits) {
        const bool streaming = (bits & 1) != 0;
        const bool bypassed = (bits & 2) != 0;
        const bool mute_output = (bits & 4) != 0;
        SCOPED_TRACE(::testing::Message() << "streaming " << streaming << ", bypassed " << bypassed
                                          << ", mute " << mute_output);
        StreamPlugin fresh;
        auto& p = *std::static_pointer_cast<PluginParams>(fresh.params());
        p.bypass.set(bypassed);
        p.mute_output->store(mute_output);
        fresh.capture().shared().streaming.store(streaming);
        Audio audio(2, 1024, 0.25f);
        fresh.process(audio.block());
        const float expected = streaming && !bypassed && mute_output ? 0.0f : 0.25f;
        EXPECT_EQ(audio.samples[0][1023], expected);
        EXPECT_EQ(audio.samples[1][1023], expected);
    }
}

TEST_F(ProcessStep, TheMuteFadesOverTenMillisecondsAndReleasesOnBypassAndStreamEnd) {
    for (const float rate : {48000.0f, 44100.0f}) {
        SCOPED_TRACE(rate);
        plugin.initialize(rate);
        const auto ramp_frames = static_cast<std::size_t>(rate / 100.0f);
        set_streaming(true);
        std::vector<float> out = run(512);
        EXPECT_NEAR(out[0], 1.0f - 1.0f / static_cast<float>(ramp_frames), 1e-6f);
        EXPECT_GT(out[ramp_frames - 3], 0.0f);
        for (std::size_t i = ramp_frames + 1; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
        // Fully muted: whole blocks become zeros, whatever they held.
        for (const float value : {1.0f, NaN, INF}) {
            out = run(64, value);
            for (const float sample : out) ASSERT_EQ(sample, 0.0f) << value;
        }

        // Each release fades back in over 10 ms, then leaves the audio as it is.
        const auto release = [&](const char* what) {
            SCOPED_TRACE(what);
            const std::vector<float> back = run(512, 0.5f);
            EXPECT_NEAR(back[0], 0.5f / static_cast<float>(ramp_frames), 1e-6f);
            EXPECT_LT(back[ramp_frames - 3], 0.5f);
            for (std::size_t i = ramp_frames + 1; i < back.size(); ++i) {
                ASSERT_EQ(back[i], 0.5f) << i;
            }
        };
        params().bypass.set(true);
        release("bypass");
        params().bypass.set(false);
        run(512);
        EXPECT_EQ(run(8)[7], 0.0f);
        set_streaming(false);
        release("stream end");
    }
}

// Hosts may hand more channels than a group of spans on the stack holds: all of them ramp
// alike, and the ramp goes on from where the block left it.
TEST_F(ProcessStep, EveryChannelOfAWideBlockRampsAlike) {
    set_streaming(true);
    Audio wide(11, 240);
    plugin.process(wide.block());
    for (const auto& channel : wide.samples) EXPECT_EQ(channel, wide.samples[0]);
    EXPECT_NEAR(wide.samples[10][239], 0.5f, 1e-4f);

    Audio next(11, 240);
    plugin.process(next.block());
    for (const auto& channel : next.samples) EXPECT_EQ(channel, next.samples[0]);
    EXPECT_NEAR(next.samples[0][0], 0.5f - 1.0f / 480.0f, 1e-4f);
}

TEST_F(ProcessStep, AMonoBlockIsNotCapturedButItsOutputStillRamps) {
    set_streaming(true);
    Audio mono(1, 512, 0.75f);
    plugin.process(mono.block());
    EXPECT_EQ(reader.readable(), 0u);
    EXPECT_EQ(take_peak(), 0.0f);
    EXPECT_NEAR(mono.samples[0][0], 0.75f * (1.0f - 1.0f / 480.0f), 1e-6f);
    EXPECT_EQ(mono.samples[0][511], 0.0f);

    // An empty block of no channels at all changes nothing.
    plugin.process(AudioBlock{});
    EXPECT_EQ(reader.readable(), 0u);
}

TEST_F(ProcessStep, BadSamplesAndBlocksLargerThanTheRingAreHandled) {
    set_streaming(true);
    params().mute_output->store(false);

    Audio odd(2, 4);
    odd.samples[0] = {NaN, 0.5f, -INF, 0.25f};
    plugin.process(odd.block());
    EXPECT_EQ(take_peak(), capture::PEAK_CAP);
    EXPECT_TRUE(std::isnan(odd.samples[0][0]));  // the track's own audio is left as it was
    EXPECT_EQ(odd.samples[0][2], -INF);
    EXPECT_EQ(drain_left().size(), 4u);

    // Larger than the whole ring: dropped whole and counted.
    const std::vector<float> out = run(capture::CAPTURE_FRAMES + 1, 0.5f);
    EXPECT_EQ(shared().dropped_frames.load(), capture::CAPTURE_FRAMES + 1);
    EXPECT_EQ(reader.readable(), 0u);
    EXPECT_EQ(out.back(), 0.5f);
    EXPECT_NEAR(take_peak(), 0.5f * 0.501187f, 1e-6f);
}

TEST(StreamPluginActivation, StoresTheHostRateForTheStreamAndTheCapture) {
    struct Case {
        float host;
        std::uint32_t shared;
        float writer;
    };
    const Case cases[] = {
        {44100.5f, 44100, 44100.5f},
        {96000.0f, 96000, 96000.0f},
        {0.0f, 0, 1.0f},
        {0.5f, 0, 1.0f},
        {-48000.0f, 0, 1.0f},
        {NaN, 0, 1.0f},
        {1e30f, 4294967295u, 1e30f},
        {INF, 4294967295u, INF},
    };
    StreamPlugin plugin;
    CaptureReader reader = take_reader(plugin);
    EXPECT_EQ(plugin.sample_rate().load(), 48000u);
    EXPECT_EQ(plugin.capture().rate, 48000.0f);
    for (const Case& c : cases) {
        plugin.initialize(c.host);
        EXPECT_EQ(plugin.sample_rate().load(), c.shared) << c.host;
        EXPECT_EQ(plugin.capture().rate, c.writer) << c.host;
        // Whatever the rate, the captured and the muted audio stay finite.
        plugin.capture().shared().streaming.store(true);
        Audio audio(2, 64);
        plugin.process(audio.block());
        for (const float sample : audio.samples[0]) ASSERT_TRUE(std::isfinite(sample)) << c.host;
        auto chunk = reader.read_chunk(reader.readable());
        ASSERT_EQ(chunk->first().size() + chunk->second().size(), 128u) << c.host;
        for (const float sample : chunk->first()) ASSERT_TRUE(std::isfinite(sample)) << c.host;
        chunk->commit();
        plugin.capture().shared().streaming.store(false);
        Audio rest(2, 64);
        plugin.process(rest.block());
    }
}

}  // namespace
}  // namespace tonvera
