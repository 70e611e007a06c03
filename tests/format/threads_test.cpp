// The host's audio thread and its main thread at once: process calls with parameter changes
// on one, state saves and restores on the other.
#include "tests/format/module_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tonvera::testing {
namespace {

using ThreadsTest = ModuleTest;
INSTANTIATE_TEST_SUITE_P(Module, ThreadsTest, ::testing::Values(Abi::Vst3, Abi::Clap), abi_name);

TEST_P(ThreadsTest, StateCallsWhileTheAudioThreadProcesses) {
    const auto instance = create();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->activate(48000.0, 64));
    const std::string bypassed =
        R"({"version":"0.2.5","params":{"bypass":true},)"
        R"("fields":{"mute-output":"false","send-level-db":"-12.5","ui-zoom":"1.75"}})";

    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        Block block = Block::make(2, 64, true);
        while (!done.load()) {
            instance->queue_bypass(blocks.load() % 2 == 0);
            if (!instance->process(block)) break;
            blocks.fetch_add(1);
        }
    });
    // At least 200 round trips, and on until the audio thread has run as many blocks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool timed_out = false;
    for (int i = 0; i < 200 || blocks.load() < 200; ++i) {
        if (std::chrono::steady_clock::now() > deadline) {
            timed_out = true;
            break;
        }
        EXPECT_TRUE(instance->load_state(bypassed, 64));
        EXPECT_TRUE(instance->save_state(64).has_value());
    }
    done.store(true);
    audio.join();
    EXPECT_FALSE(timed_out);
}

}  // namespace
}  // namespace tonvera::testing
