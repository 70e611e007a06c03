// The process entry of a built module, on the host's audio thread, takes no lock, allocates
// nothing and makes no system call, over thousands of blocks with level changes, bypass
// toggles, odd blocks and a full ring. Only what runs inside the module's process entry is
// watched, never the test host's own work around it.
//
// The shipped module is run as a host runs it before any Connect: no stream live. A live
// stream needs the streaming flag, which only the streaming side raises once a node has
// welcomed the plug-in; the stream probe module (the same format layer and StreamPlugin,
// bound the same way) raises it and drains the ring as the stream loop would.
#include "tests/format/module_fixture.hpp"
#include "tests/support/realtime_watch.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace tonvera::testing {
namespace {

// Opens the watch's window for the plug-in's process call alone.
class Watching final : public ProcessObserver {
public:
    explicit Watching(RealtimeWatch& watch) : watch_(watch) {}
    void before() noexcept override { watch_.open(); }
    void after() noexcept override { watch_.close(); }

private:
    RealtimeWatch& watch_;
};

// The stream probe's exports.
struct StreamProbe {
    explicit StreamProbe(const TestHost& host)
        : set_streaming(
              reinterpret_cast<void (*)(bool)>(host.symbol("tonvera_probe_set_streaming"))),
          drain(reinterpret_cast<std::uint64_t (*)()>(host.symbol("tonvera_probe_drain"))),
          dropped_frames(
              reinterpret_cast<std::uint64_t (*)()>(host.symbol("tonvera_probe_dropped_frames"))),
          misbehave(reinterpret_cast<long (*)()>(host.symbol("tonvera_probe_misbehave"))) {}

    bool complete() const { return set_streaming && drain && dropped_frames && misbehave; }

    void (*set_streaming)(bool);
    std::uint64_t (*drain)();
    std::uint64_t (*dropped_frames)();
    long (*misbehave)();
};

std::unique_ptr<TestHost> load(const char* path) {
    auto host = TestHost::load(path);
    if (!host) {
        ADD_FAILURE() << host.error();
        return nullptr;
    }
    return std::move(*host);
}

TEST(RealtimeWatch, CountsWhatAModuleDoesInsideAWindowOnly) {
    const auto host = load(TONVERA_STREAM_PROBE_PATH);
    ASSERT_NE(host, nullptr);
    const StreamProbe probe(*host);
    ASSERT_TRUE(probe.complete());

    RealtimeWatch::Counts inside, outside;
    long pid = 0;
    std::string error;
    std::thread watched([&] {
        RealtimeWatch watch;
        error = watch.error();
        if (!error.empty()) return;
        watch.open();
        pid = probe.misbehave();
        watch.close();
        inside = watch.counts();
        probe.misbehave();
        outside = watch.counts();
    });
    watched.join();
    ASSERT_EQ(error, "");
    EXPECT_EQ(pid, getpid());  // the trapped call was still made
    EXPECT_EQ(inside.allocations, 1u);
    EXPECT_EQ(inside.deallocations, 1u);
    EXPECT_GE(inside.lock_calls, 1u);
    EXPECT_STREQ(inside.first_lock_call, "pthread_mutex_lock");
    EXPECT_EQ(inside.system_calls, 1u);
    EXPECT_EQ(inside.first_system_call, SYS_getpid);
    EXPECT_EQ(outside.allocations, inside.allocations);
    EXPECT_EQ(outside.lock_calls, inside.lock_calls);
    EXPECT_EQ(outside.system_calls, inside.system_calls);
}

struct Target {
    const char* name;
    const char* path;
    bool stream_live;
    Abi abi;
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

constexpr int BLOCKS = 6000;
// Every this many blocks the audio thread waits, between two process calls, for the main
// thread to change the send level (and on some, the stream).
constexpr int CHECKPOINT = 200;
// The main thread stops draining between these blocks, so the ring runs full.
constexpr int FULL_FROM = 1600;
constexpr int FULL_UNTIL = 2800;
// The stream ends between these blocks.
constexpr int ENDED_FROM = 4000;
constexpr int ENDED_UNTIL = 4400;

// What the audio thread saw.
struct AudioRun {
    std::string error;
    RealtimeWatch::Counts counts;
    int blocks = 0;
    int bypass_toggles = 0;
    int silent_blocks = 0;   // output all zeros: the local mute in force
    int altered_blocks = 0;  // output differs from the input in any other way
};

// The blocks the audio thread cycles through: host sizes up to the activated maximum, a
// single frame, a mono block, and one holding samples that are not numbers.
std::vector<Block> test_blocks() {
    std::vector<Block> blocks;
    for (const std::size_t frames : {64, 512, 1, 441, 128, 256}) {
        blocks.push_back(Block::make(2, frames, false));
    }
    blocks.push_back(Block::make(1, 256, false));
    Block odd = Block::make(2, 300, false);
    odd.input[0][10] = std::numeric_limits<float>::quiet_NaN();
    odd.input[1][20] = std::numeric_limits<float>::infinity();
    blocks.push_back(std::move(odd));
    return blocks;
}

bool all_zero(const std::vector<float>& samples) {
    for (const float sample : samples) {
        if (sample != 0.0f) return false;
    }
    return true;
}

std::string target_name(const ::testing::TestParamInfo<Target>& info) { return info.param.name; }

class RealtimeTest : public ::testing::TestWithParam<Target> {};

INSTANTIATE_TEST_SUITE_P(
    Module, RealtimeTest,
    ::testing::Values(Target{"Vst3NoStream", TONVERA_MODULE_PATH, false, Abi::Vst3},
                      Target{"ClapNoStream", TONVERA_MODULE_PATH, false, Abi::Clap},
                      Target{"Vst3StreamLive", TONVERA_STREAM_PROBE_PATH, true, Abi::Vst3},
                      Target{"ClapStreamLive", TONVERA_STREAM_PROBE_PATH, true, Abi::Clap}),
    target_name);

TEST_P(RealtimeTest, TheProcessEntryTakesNoLockAllocatesNothingAndMakesNoSystemCall) {
    const Target target = GetParam();
    const auto host = load(target.path);
    ASSERT_NE(host, nullptr);
    const StreamProbe probe(*host);
    ASSERT_EQ(probe.complete(), target.stream_live);
    const auto instance = create_instance(*host, target.abi);
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->activate(48000.0, 512));
    if (target.stream_live) probe.set_streaming(true);

    std::atomic<int> reached{-1};  // the checkpoint the audio thread waits at
    std::atomic<int> handled{-1};  // the last checkpoint the main thread handled
    std::atomic<bool> finished{false};
    std::atomic<bool> abandon{false};
    AudioRun run;
    std::thread audio([&] {
        RealtimeWatch watch;
        run.error = watch.error();
        if (!run.error.empty()) {
            finished.store(true);
            return;
        }
        Watching watching(watch);
        instance->observe_process(&watching);
        std::vector<Block> blocks = test_blocks();
        bool bypassed = false;
        for (int b = 0; b < BLOCKS && !abandon.load(); ++b) {
            if (b % CHECKPOINT == 0) {
                reached.store(b);
                while (handled.load() < b && !abandon.load()) std::this_thread::yield();
            }
            // Bypassed for 50 blocks of every 1000: fade-outs, silent tails and fade-ins.
            if (b % 1000 == 900 || b % 1000 == 950) {
                bypassed = !bypassed;
                instance->queue_bypass(bypassed);
                ++run.bypass_toggles;
            }
            Block& block = blocks[static_cast<std::size_t>(b) % blocks.size()];
            if (!instance->process(block)) break;
            ++run.blocks;
            bool silent = block.frames() >= 64, same = true;
            for (std::size_t ch = 0; ch < block.output.size(); ++ch) {
                silent = silent && all_zero(block.output[ch]);
                same = same && std::memcmp(block.output[ch].data(), block.input[ch].data(),
                                           block.frames() * sizeof(float)) == 0;
            }
            run.silent_blocks += silent ? 1 : 0;
            run.altered_blocks += !silent && !same ? 1 : 0;
        }
        instance->observe_process(nullptr);
        run.counts = watch.counts();
        finished.store(true);
    });

    // The main thread: the host's other threads and the streaming side.
    const std::string levels[] = {"-30.0", "6.0", "12.0", "-12.5", "0.0", "-40.0", "-6.0"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::uint64_t drained = 0;
    std::uint64_t dropped_while_full = 0;
    while (!finished.load()) {
        if (std::chrono::steady_clock::now() > deadline) {
            abandon.store(true);
            break;
        }
        const int checkpoint = reached.load();
        if (checkpoint > handled.load()) {
            const std::string& level =
                levels[static_cast<std::size_t>(checkpoint / CHECKPOINT) % std::size(levels)];
            instance->load_state(R"({"version":"0.2.5","params":{},"fields":{"send-level-db":")" +
                                 level + R"("}})");
            if (target.stream_live && checkpoint == ENDED_FROM) probe.set_streaming(false);
            if (target.stream_live && checkpoint == ENDED_UNTIL) probe.set_streaming(true);
            if (target.stream_live && checkpoint == FULL_UNTIL) {
                dropped_while_full = probe.dropped_frames();
            }
            handled.store(checkpoint);
        }
        if (target.stream_live && (checkpoint < FULL_FROM || checkpoint >= FULL_UNTIL)) {
            drained += probe.drain();
        } else {
            std::this_thread::yield();
        }
    }
    audio.join();
    ASSERT_FALSE(abandon.load()) << "the run did not finish in time";
    ASSERT_EQ(run.error, "");

    EXPECT_EQ(run.blocks, BLOCKS);
    EXPECT_EQ(run.counts.allocations, 0u);
    EXPECT_EQ(run.counts.deallocations, 0u);
    EXPECT_EQ(run.counts.lock_calls, 0u)
        << (run.counts.first_lock_call ? run.counts.first_lock_call : "");
    EXPECT_EQ(run.counts.system_calls, 0u) << "first: " << run.counts.first_system_call;
    if (run.counts.runtime_system_calls != 0) {
        std::cout << "The sanitizer runtime made " << run.counts.runtime_system_calls
                  << " system calls of its own\n";
    }
    EXPECT_EQ(run.bypass_toggles, 12);
    if (target.stream_live) {
        // The run went through what it meant to: the ring drained, then full, and the local
        // mute silenced the output.
        EXPECT_GT(drained, 0u);
        EXPECT_GT(dropped_while_full, 0u);
        EXPECT_GT(run.silent_blocks, 0);
        EXPECT_GT(run.altered_blocks, 0);  // the ramps
    } else {
        EXPECT_EQ(run.silent_blocks, 0);
        EXPECT_EQ(run.altered_blocks, 0);
    }
}

}  // namespace
}  // namespace tonvera::testing
