// The bypass fade-out, its silent tail and the fade-in, as the reader sees them.
#include "plugin/capture/ring.hpp"
#include "tests/plugin/capture/rig.hpp"

#include <gtest/gtest.h>

namespace tonvera::testing {
namespace {

// Pushes blocks of value 1.0 until a block writes nothing; returns the left samples written.
std::vector<float> push_until_silent(CaptureRig& rig, std::size_t block, bool bypassed) {
    std::vector<float> written;
    for (int i = 0; i < 10000; ++i) {
        rig.push(block, 1.0f, bypassed);
        const auto frames = rig.drain();
        if (frames.empty()) break;
        for (const Frame& frame : frames) written.push_back(frame.left);
    }
    return written;
}

std::size_t trailing_zeros(const std::vector<float>& samples) {
    std::size_t n = 0;
    while (n < samples.size() && samples[samples.size() - 1 - n] == 0.0f) ++n;
    return n;
}

TEST(CaptureBypass, FadesOutThenWritesSixtyMillisecondsOfSilenceThenStops) {
    struct Case {
        float rate;
        std::size_t block;
        std::size_t fade_frames;
        std::size_t tail_frames;
    };
    const Case cases[] = {
        {48000.0f, 64, 480, 2880},
        {48000.0f, 4096, 480, 2880},  // fade and tail in one block
        {44100.0f, 64, 441, 2646},
        {44100.0f, 500, 441, 2646},
        // A rate at which the float rounding of the fade step decides one frame.
        {155799.0f, 64, 1559, 9348},
    };
    for (const Case& c : cases) {
        CaptureRig rig(8192);
        rig.writer->rate = c.rate;
        rig.push(c.block, 1.0f);
        rig.drain();

        const auto written = push_until_silent(rig, c.block, true);
        ASSERT_EQ(written.size(), c.fade_frames + c.tail_frames) << c.rate << " " << c.block;
        // The fade falls steadily; everything after it is silence.
        EXPECT_LT(written.front(), 1.0f);
        EXPECT_GT(written.front(), 0.99f);
        for (std::size_t i = 1; i < c.fade_frames; ++i) {
            ASSERT_LE(written[i], written[i - 1]) << i;
        }
        EXPECT_GE(trailing_zeros(written), c.tail_frames);
        EXPECT_LE(trailing_zeros(written), c.tail_frames + 1);  // the fade may land on 0
        // Still bypassed: nothing more, and nothing dropped.
        rig.push(c.block, 1.0f, true);
        EXPECT_EQ(rig.reader->readable(), 0u);
        EXPECT_EQ(rig.dropped(), 0u);
    }
}

TEST(CaptureBypass, ReleasingItFadesBackInAtOnce) {
    CaptureRig rig(8192);
    push_until_silent(rig, 256, true);
    rig.push(600, 1.0f, false);
    const auto frames = rig.drain();
    ASSERT_EQ(frames.size(), 600u);
    EXPECT_NEAR(frames[0].left, 1.0f / 480.0f, 1e-6f);
    EXPECT_NEAR(frames[239].left, 0.5f, 1e-4f);
    EXPECT_EQ(frames[480].left, 1.0f);
    EXPECT_EQ(frames[599].right, 1.0f);
}

TEST(CaptureBypass, AFullRingDropsTheBlockButKeepsTheTailArmed) {
    CaptureRig rig(4000);
    rig.push(4000, 1.0f);  // full
    rig.push(64, 1.0f, true);
    EXPECT_EQ(rig.dropped(), 64u);
    rig.drain();
    // Fade-out and the whole tail still come once there is room.
    const auto written = push_until_silent(rig, 64, true);
    EXPECT_EQ(written.size(), 480u + 2880u);
    EXPECT_GT(written.front(), 0.99f);
}

TEST(CaptureBypass, SwitchedOffAndOnWithinTheTailRearmsTheWholeTail) {
    CaptureRig rig(8192);
    rig.push(480 + 1000, 1.0f, true);  // fade-out and 1000 frames of the tail
    rig.drain();
    rig.push(100, 1.0f, false);  // fades in to about 100/480
    const auto fade_in = rig.drain();
    ASSERT_EQ(fade_in.size(), 100u);
    const float reached = fade_in.back().left;
    EXPECT_NEAR(reached, 100.0f / 480.0f, 1e-4f);

    const auto written = push_until_silent(rig, 64, true);
    // The fade goes on from where it was (about 100 frames down), then a full 60 ms.
    EXPECT_LT(written.front(), reached);
    EXPECT_NEAR(written.front(), 99.0f / 480.0f, 1e-4f);
    // Float steps may leave the fade a hair above 100 steps, so it can take one more frame.
    EXPECT_GE(written.size(), 100u + 2880u);
    EXPECT_LE(written.size(), 101u + 2880u);
    EXPECT_GE(trailing_zeros(written), 2880u);
}

TEST(CaptureBypass, StreamThatStartsWhileBypassedStaysSilentUntilReleased) {
    CaptureRig rig(8192, false);
    rig.push(64, 1.0f, true);
    rig.shared->streaming = true;
    rig.push(64, 1.0f, true);
    EXPECT_EQ(rig.reader->readable(), 0u);
    rig.push(4, 1.0f, false);
    const auto frames = rig.drain();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_NEAR(frames[0].left, 1.0f / 480.0f, 1e-6f);  // fading in from 0
}

TEST(CaptureBypass, NotStreamingWritesNothingAndResetsTheFade) {
    CaptureRig rig(8192, false);
    rig.push(64, 1.0f, false);
    EXPECT_EQ(rig.reader->readable(), 0u);
    // A fade of 1.0 while not bypassed: the next streamed block is at full level at once.
    rig.shared->streaming = true;
    rig.push(4, 1.0f, false);
    EXPECT_EQ(rig.drain().front().left, 1.0f);
}

}  // namespace
}  // namespace tonvera::testing
