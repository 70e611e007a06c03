// The process step as the host's audio thread runs it, at 48 kHz: with a stream live (the
// block captured into the ring, the local output muted) and with none (the meter alone),
// beside a memcpy of the same block (both channels), the floor for moving a block out.
#include "plugin/lib/stream_plugin.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tonvera {
namespace {

void process(benchmark::State& state, bool streaming) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        right[i] = 0.5f * std::cos(0.05f * static_cast<float>(i));
    }
    float* channels[] = {left.data(), right.data()};
    const AudioBlock block{channels, frames};

    StreamPlugin plugin;
    plugin.initialize(48000.0f);
    plugin.capture().shared().streaming.store(streaming);
    // The stream loop's side: the reader, taken as a run takes it.
    CaptureReader reader = std::move(*plugin.stream_shared().take_reader());
    // The stream loop drains every 5 ms; here room is given back about every half ring,
    // without copying, so that what is timed is the audio thread's side.
    const std::size_t blocks_per_drain = capture::CAPTURE_FRAMES / frames / 2;
    std::size_t processed = 0;
    for (auto _ : state) {
        plugin.process(block);
        if (++processed == blocks_per_drain) {
            processed = 0;
            if (const std::uint64_t n = reader.readable(); n != 0) reader.read_chunk(n)->commit();
        }
        benchmark::ClobberMemory();
    }
    if (plugin.capture().shared().dropped_frames.load() != 0) {
        state.SkipWithError("frames were dropped");
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * frames * 2 * sizeof(float)));
}

void BM_ProcessStreaming(benchmark::State& state) { process(state, true); }
void BM_ProcessNotStreaming(benchmark::State& state) { process(state, false); }
// Both channels of the block copied once, as the process step's bytes would be.
void BM_MemcpyBlock(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    std::vector<float> left(frames, 0.25f), right(frames, -0.25f), out(2 * frames);
    for (auto _ : state) {
        std::memcpy(out.data(), left.data(), frames * sizeof(float));
        std::memcpy(out.data() + frames, right.data(), frames * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * frames * 2 * sizeof(float)));
}

BENCHMARK(BM_ProcessStreaming)->Arg(32)->Arg(64)->Arg(512)->Arg(2048);
BENCHMARK(BM_ProcessNotStreaming)->Arg(32)->Arg(64)->Arg(512)->Arg(2048);
BENCHMARK(BM_MemcpyBlock)->Arg(32)->Arg(64)->Arg(512)->Arg(2048);

}  // namespace
}  // namespace tonvera
