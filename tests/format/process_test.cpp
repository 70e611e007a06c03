// Activation, process calls and host parameter changes through both standards.
#include "tests/format/module_fixture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <utility>

namespace tonvera::testing {
namespace {

using ProcessTest = ModuleTest;
INSTANTIATE_TEST_SUITE_P(Module, ProcessTest, ::testing::Values(Abi::Vst3, Abi::Clap), abi_name);

void expect_passed_through(Block& block) {
    for (std::size_t ch = 0; ch < block.result().size(); ++ch) {
        EXPECT_EQ(block.result()[ch], Block::signal(ch, block.frames())) << "channel " << ch;
    }
}

// No stream is live, so the plug-in leaves the track's audio as it is, whichever way the
// host lays out its buffers.
TEST_P(ProcessTest, AudioPassesThroughInPlaceOrSeparate) {
    const auto instance = create();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->activate(44100.0, 512));
    for (const bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "in place" : "separate buffers");
        for (const std::size_t frames : {std::size_t{1}, std::size_t{512}}) {
            Block block = Block::make(2, frames, in_place);
            ASSERT_TRUE(instance->process(block));
            expect_passed_through(block);
        }
    }
}

// A host must deactivate between two activations (and set a VST3 processor up only while
// inactive): a second activation would initialise the plug-in again while the audio thread may
// be processing. A strict build stops there; a build for users keeps the first activation
// (CLAP refuses the second) and passes the audio on.
TEST_P(ProcessTest, SecondActivationIsCaught) {
    const auto instance = create();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->activate(48000.0, 256));
#if defined(TONVERA_STRICT_CHECKS)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(instance->activate(96000.0, 256),
                 GetParam() == Abi::Vst3
                     ? "check failed at vst3/plugin.cpp:.*: setupProcessing while active"
                     : "check failed at format/instance.cpp:.*: activated again without a "
                       "deactivation");
#else
    EXPECT_EQ(instance->activate(96000.0, 256), GetParam() == Abi::Vst3);
    Block block = Block::make(2, 256, false);
    ASSERT_TRUE(instance->process(block));
    expect_passed_through(block);
#endif
}

TEST_P(ProcessTest, UnexpectedCallOrdersDoNotBreakTheInstance) {
    const auto instance = create();
    ASSERT_NE(instance, nullptr);
    // Process before any activation.
    Block early = Block::make(2, 64, false);
    ASSERT_TRUE(instance->process(early));
    expect_passed_through(early);

    // Activated repeatedly, deactivated in between, then destroyed while processing.
    ASSERT_TRUE(instance->activate(48000.0, 256));
    instance->deactivate();
    ASSERT_TRUE(instance->activate(96000.0, 256));
    Block block = Block::make(2, 256, true);
    ASSERT_TRUE(instance->process(block));
    expect_passed_through(block);
    instance->destroy_abruptly();
}

// Odd rates and odd blocks through the real entry points: with no stream live the track's
// audio comes out as it went in, bit for bit, never a crash.
TEST_P(ProcessTest, OddRatesAndBlocksPassThroughUnchanged) {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double INF = std::numeric_limits<double>::infinity();
    const auto instance = create();
    ASSERT_NE(instance, nullptr);
    for (const double rate : {44100.5, 0.0, -48000.0, NaN, 1e300, INF}) {
        SCOPED_TRACE(rate);
        ASSERT_TRUE(instance->activate(rate, 512));
        // Mono, larger than the capture ring, and samples that are not numbers.
        for (const auto& [channels, frames] :
             {std::pair<std::size_t, std::size_t>{1, 256}, {2, 200000}, {2, 64}}) {
            Block block = Block::make(channels, frames, false);
            block.input[0][3] = std::numeric_limits<float>::quiet_NaN();
            block.input.back()[5] = -std::numeric_limits<float>::infinity();
            const auto sent = block.input;
            ASSERT_TRUE(instance->process(block));
            for (std::size_t ch = 0; ch < channels; ++ch) {
                EXPECT_EQ(
                    std::memcmp(block.output[ch].data(), sent[ch].data(), frames * sizeof(float)),
                    0)
                    << channels << " x " << frames << ", channel " << ch;
            }
        }
        instance->deactivate();
    }
}

TEST_P(ProcessTest, HostBypassChangesTakeTheBlocksLastValue) {
    const auto instance = create();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->activate(48000.0, 128));
    EXPECT_FALSE(instance->bypass());

    instance->queue_bypass(true);
    instance->queue_bypass(false);
    instance->queue_bypass(true);
    Block block = Block::make(2, 128, true);
    ASSERT_TRUE(instance->process(block));
    EXPECT_TRUE(instance->bypass());
    EXPECT_NE(instance->save_state()->find(R"("bypass":true)"), std::string::npos);

    instance->queue_bypass(false);
    ASSERT_TRUE(instance->process(block));
    EXPECT_FALSE(instance->bypass());
}

TEST(ClapProcess, ParamFlushAppliesChangesWithoutProcessing) {
    auto host = TestHost::load(TONVERA_MODULE_PATH);
    ASSERT_TRUE(host.has_value());
    const auto instance = (*host)->clap().create();
    ASSERT_NE(instance, nullptr);
    instance->queue_bypass(true);
    instance->flush();
    EXPECT_TRUE(instance->bypass());
}

TEST(Vst3Process, RefusesSixtyFourBitBuffersButKeepsParameterChanges) {
    auto host = TestHost::load(TONVERA_MODULE_PATH);
    ASSERT_TRUE(host.has_value());
    const auto instance = (*host)->vst3().create();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->activate(48000.0, 64));
    instance->queue_bypass(true);
    Block block = Block::make(2, 64, true);
    EXPECT_EQ(instance->process_with_sample_size(block, V3_SAMPLE_64), V3_INVALID_ARG);
    EXPECT_TRUE(instance->bypass());
}

}  // namespace
}  // namespace tonvera::testing
