/*
 * Tests ramp, which moves a gain held by the caller toward 0 when muted or 1 when not, by one step
 * of 1000 / (rate × 10) per frame, so a full fade takes 10 ms. Each frame is scaled as the gain
 * moves. The gain carries over between calls, so a fade can span blocks. At its target, mute
 * zeroes whole channels and release leaves samples as they are.
 */
#include "plugin/output/ramp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tonvera::output {
namespace {

struct Block {
    std::vector<float> left, right;
    std::vector<std::span<float>> channels() { return {left, right}; }
};

Block ones(std::size_t left_frames, std::size_t right_frames) {
    return {std::vector<float>(left_frames, 1.0f), std::vector<float>(right_frames, 1.0f)};
}

TEST(OutputRamp, MuteFadesToSilenceInTenMillisecondsThenZeroesWholeBlocks) {
    float gain = 1.0f;
    Block block = ones(1000, 1000);
    ramp(gain, block.channels(), true, 48000.0f);
    // At 48000 the step is 1/480, so frame i gets 1 - (i + 1)/480: frame 239 gets 0.5 and frame
    // 479 gets 0.
    EXPECT_NEAR(block.left[0], 1.0f - 1.0f / 480.0f, 1e-6f);
    EXPECT_NEAR(block.right[239], 0.5f, 1e-4f);
    for (std::size_t i = 481; i < 1000; ++i) ASSERT_EQ(block.left[i], 0.0f) << i;
    EXPECT_EQ(gain, 0.0f);

    // Fully muted: every channel zeroed over its whole length, unequal ones included.
    Block next = ones(64, 100);
    // The NaN must come out as 0 too, so muted samples are overwritten rather than multiplied,
    // since NaN × 0 is NaN.
    next.right[99] = std::numeric_limits<float>::quiet_NaN();
    ramp(gain, next.channels(), true, 48000.0f);
    for (const float sample : next.left) EXPECT_EQ(sample, 0.0f);
    for (const float sample : next.right) EXPECT_EQ(sample, 0.0f);
}

TEST(OutputRamp, ReleaseFadesBackInThenLeavesTheAudioAlone) {
    float gain = 0.0f;
    Block block = ones(600, 600);
    ramp(gain, block.channels(), false, 48000.0f);
    EXPECT_NEAR(block.left[0], 1.0f / 480.0f, 1e-6f);
    EXPECT_EQ(block.right[599], 1.0f);
    EXPECT_EQ(gain, 1.0f);

    Block next = ones(4, 4);
    next.left = {0.5f, -2.0f, std::numeric_limits<float>::quiet_NaN(), 7.0f};
    ramp(gain, next.channels(), false, 48000.0f);
    EXPECT_EQ(next.left[1], -2.0f);
    EXPECT_TRUE(std::isnan(next.left[2]));
    EXPECT_EQ(next.left[3], 7.0f);
}

// Each frame of a ramp moves the gain by 1000 / (rate x 10), to the bit, also at rates whose
// hundredth has no exact float.
TEST(OutputRamp, EachFrameMovesTheGainByTheTenMillisecondStep) {
    for (const float rate : {48000.0f, 44100.0f, 48001.0f, 96001.0f}) {
        float gain = 0.0f;
        Block block = ones(1, 1);
        ramp(gain, block.channels(), false, rate);
        // The expected value uses the same float expression, so the check is bit-exact.
        EXPECT_EQ(block.left[0], 1000.0f / (rate * 10.0f)) << rate;
    }
}

TEST(OutputRamp, ARampScalesOnlyTheShortestChannelsLength) {
    float gain = 1.0f;
    Block block = ones(100, 50);
    ramp(gain, block.channels(), true, 48000.0f);
    EXPECT_LT(block.left[49], 1.0f);
    for (std::size_t i = 50; i < 100; ++i) ASSERT_EQ(block.left[i], 1.0f) << i;
    // After 50 frames the gain is 1 - 50/480, and the longer channel's last 50 frames are left
    // untouched.
    EXPECT_NEAR(gain, 1.0f - 50.0f / 480.0f, 1e-4f);

    // Nothing to scale: the gain stays where it was.
    Block empty = ones(10, 0);
    ramp(gain, empty.channels(), true, 48000.0f);
    // A zero-length channel or no channels at all means no frames, so the gain does not move.
    ramp(gain, {}, true, 48000.0f);
    EXPECT_NEAR(gain, 1.0f - 50.0f / 480.0f, 1e-4f);
    EXPECT_EQ(empty.left[0], 1.0f);
}

TEST(OutputRamp, RatesBelowOneHertzCountAsOne) {
    for (const float rate : {0.0f, -48000.0f, std::numeric_limits<float>::quiet_NaN()}) {
        float gain = 1.0f;
        Block block = ones(2, 2);
        // A step of 100 overshoots, and the gain is clamped at 0 in the first frame.
        ramp(gain, block.channels(), true, rate);  // a step of 100: silent at once
        EXPECT_EQ(block.left[0], 0.0f) << rate;
        EXPECT_EQ(gain, 0.0f) << rate;
    }
}

}  // namespace
}  // namespace tonvera::output
