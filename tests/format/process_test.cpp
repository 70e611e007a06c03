// Activation, process calls and host parameter changes through both standards.
#include "tests/format/module_fixture.hpp"

#include <gtest/gtest.h>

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
