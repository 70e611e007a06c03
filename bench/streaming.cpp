// A measured run of the whole sending side: a host audio thread plays 60 s into an
// in-process StreamPlugin, whose Streamer streams to the test node on loopback. Reported:
// the streaming thread's CPU time per second of audio, and the delay from a block entering
// StreamPlugin::process to the first datagram carrying its audio arriving at the node. The
// host plays silence in blocks of 256 frames with a one-block tone burst every 37 blocks
// (so bursts fall at every phase of the 20 ms Opus frames); a burst's delay is read where
// its sound first appears in the decoded packets, so the encoder's look-ahead counts too.
#include "plugin/lib/stream_plugin.hpp"
#include "tests/fakes/node/test_node.hpp"
#include "tests/plugin/streamer/live.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace tonvera {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t BLOCK_FRAMES = 256;
constexpr std::uint64_t BURST_EVERY_BLOCKS = 37;

// Nanoseconds the thread named "tonvera-stream" has run on a CPU, from the scheduler's own
// account; none while no such thread exists.
std::optional<std::uint64_t> stream_thread_cpu_ns() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "tonvera-stream") continue;
        std::ifstream schedstat(task.path() / "schedstat");
        std::uint64_t on_cpu = 0;
        if (schedstat >> on_cpu) return on_cpu;
    }
    return std::nullopt;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::min(values.size(), std::max<std::size_t>(index, 1)) - 1];
}

void stream_for(benchmark::State& state, float rate) {
    const auto seconds = std::chrono::seconds(state.range(0));
    const auto block = std::chrono::microseconds(
        std::lround(static_cast<double>(BLOCK_FRAMES) * 1e6 / static_cast<double>(rate)));
    // The host's tone bursts, and when each burst's block entered the process step.
    const testing::Signal bursts = [=](std::uint64_t first, float r, std::span<float> left,
                                       std::span<float> right) {
        const bool burst = (first / BLOCK_FRAMES) % BURST_EVERY_BLOCKS == 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            const double t = static_cast<double>(first + i) / r;
            left[i] = right[i] =
                burst ? 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * t))
                      : 0.0f;
        }
    };
    std::vector<Clock::time_point> burst_entries;
    burst_entries.reserve(static_cast<std::size_t>(seconds / block / BURST_EVERY_BLOCKS) + 100);
    std::mutex entries_mutex;

    for (auto _ : state) {
        testing::TestNode node;
        StreamPlugin plugin;
        testing::HostAudio audio(
            plugin, rate, bursts, block,
            [&](std::uint64_t first, std::size_t, Clock::time_point entered) {
                if ((first / BLOCK_FRAMES) % BURST_EVERY_BLOCKS != 0) return;
                const std::lock_guard lock(entries_mutex);
                burst_entries.push_back(entered);
            });
        Streamer& streamer = plugin.streamer();
        const NodeTarget target{.addr = node.addr(),
                                .join_code = "bench",
                                .cert_pem = testing::TestPki::get().ca_pem};
        streamer.connect({ConnectTarget::Node{target}});
        if (!node.wait_for([](const auto& record) { return !record.datagrams.empty(); }, 20s)) {
            state.SkipWithError("the node received nothing");
            return;
        }
        const auto cpu_start = stream_thread_cpu_ns();
        const auto wall_start = Clock::now();
        std::this_thread::sleep_for(seconds);
        const auto cpu_end = stream_thread_cpu_ns();
        const auto wall = Clock::now() - wall_start;
        streamer.disconnect();

        const testing::NodeRecord record = node.record();
        testing::Decoder decoder;
        std::vector<double> delays_ms;
        std::vector<float> pcm;
        bool sounding = false;
        std::vector<Clock::time_point> entries;
        {
            const std::lock_guard lock(entries_mutex);
            entries = burst_entries;
        }
        for (const auto& datagram : record.datagrams) {
            pcm.clear();
            decoder.decode(testing::parse_datagram(datagram.bytes).payload, pcm);
            float loudest = 0.0f;
            for (const float sample : pcm) loudest = std::max(loudest, std::abs(sample));
            const bool now_sounding = loudest > 0.02f;
            if (now_sounding && !sounding) {
                // The burst is the last one to have entered before its sound arrived.
                const auto entered =
                    std::upper_bound(entries.begin(), entries.end(), datagram.arrival);
                if (entered != entries.begin()) {
                    delays_ms.push_back(std::chrono::duration<double, std::milli>(
                                            datagram.arrival - *std::prev(entered))
                                            .count());
                }
            }
            sounding = now_sounding;
        }
        if (cpu_start && cpu_end) {
            const auto wall_ns = static_cast<double>(std::chrono::nanoseconds(wall).count());
            state.counters["cpu_percent"] =
                100.0 * static_cast<double>(*cpu_end - *cpu_start) / wall_ns;
        }
        state.counters["delay_median_ms"] = percentile(delays_ms, 0.5);
        state.counters["delay_p99_ms"] = percentile(delays_ms, 0.99);
        state.counters["bursts"] = static_cast<double>(delays_ms.size());
        state.counters["datagrams"] = static_cast<double>(record.datagrams.size());
        state.counters["send_failures"] =
            static_cast<double>(streamer.shared().send_failures.load());
    }
}

void BM_Stream44100(benchmark::State& state) { stream_for(state, 44100.0f); }
void BM_Stream48000(benchmark::State& state) { stream_for(state, 48000.0f); }
// The video pull-down and pull-up rates, whose ratios to 48 kHz reduce to 999/1000 and
// 1001/1000.
void BM_Stream47952(benchmark::State& state) { stream_for(state, 47952.0f); }
void BM_Stream48048(benchmark::State& state) { stream_for(state, 48048.0f); }
void BM_Stream96000(benchmark::State& state) { stream_for(state, 96000.0f); }
BENCHMARK(BM_Stream44100)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Stream48000)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Stream47952)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Stream48048)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Stream96000)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tonvera
