// The capture ring's costs on each side: one host block pushed on the audio thread (while
// streaming and not), and one full drain on the streaming thread, beside the plain memcpy
// of the same bytes.
#include "plugin/capture/ring.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tonvera {
namespace {

std::vector<float> test_signal(std::size_t n, float phase) {
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
        samples[i] = 0.5f * std::sin(0.05f * static_cast<float>(i) + phase);
    }
    return samples;
}

// Gives every readable slot back without copying, as the stream loop does with stale audio.
void discard(CaptureReader& reader) {
    const std::uint64_t n = reader.readable();
    if (n == 0) return;
    reader.read_chunk(n)->commit();
}

void push(benchmark::State& state, bool streaming) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    const auto left = test_signal(frames, 0.1f);
    const auto right = test_signal(frames, 0.6f);
    auto shared = std::make_shared<CaptureShared>();
    auto [writer, reader] = capture::channel(capture::CAPTURE_FRAMES, shared);
    shared->streaming = streaming;
    // Room is given back about every half ring; the drain itself is a few atomic operations.
    const std::size_t blocks_per_drain = capture::CAPTURE_FRAMES / frames / 2;
    std::size_t pushed = 0;
    for (auto _ : state) {
        writer.push(left, right, false);
        if (++pushed == blocks_per_drain) {
            pushed = 0;
            discard(reader);
        }
        benchmark::ClobberMemory();
    }
    if (shared->dropped_frames.load() != 0) state.SkipWithError("frames were dropped");
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * frames * 2 * sizeof(float)));
}

void BM_PushStreaming(benchmark::State& state) { push(state, true); }
void BM_PushNotStreaming(benchmark::State& state) { push(state, false); }
BENCHMARK(BM_PushStreaming)->Arg(64)->Arg(512);
BENCHMARK(BM_PushNotStreaming)->Arg(64)->Arg(512);

// The floor for a push: both channels copied once into the ring and once out of it.
void BM_CopyBlockTwice(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    const auto left = test_signal(frames, 0.1f);
    const auto right = test_signal(frames, 0.6f);
    std::vector<float> ring(2 * frames), out(2 * frames);
    for (auto _ : state) {
        std::memcpy(ring.data(), left.data(), frames * sizeof(float));
        std::memcpy(ring.data() + frames, right.data(), frames * sizeof(float));
        benchmark::ClobberMemory();
        std::memcpy(out.data(), ring.data(), 2 * frames * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * frames * 2 * sizeof(float)));
}
BENCHMARK(BM_CopyBlockTwice)->Arg(64)->Arg(512);

// readable, read_chunk, copy both slices, commit: a ring filled to the brim, wrapped.
void BM_DrainFullRing(benchmark::State& state) {
    const auto left = test_signal(4800, 0.1f);
    const auto right = test_signal(4800, 0.6f);
    auto shared = std::make_shared<CaptureShared>();
    auto [writer, reader] = capture::channel(capture::CAPTURE_FRAMES, shared);
    shared->streaming = true;
    writer.push(std::span(left).first(1000), std::span(right).first(1000), false);
    discard(reader);  // start off slot 0 so the chunk wraps
    std::vector<float> out(2 * capture::CAPTURE_FRAMES);
    for (auto _ : state) {
        state.PauseTiming();
        for (std::uint64_t filled = 0; filled < capture::CAPTURE_FRAMES; filled += 4800) {
            writer.push(left, right, false);
        }
        state.ResumeTiming();
        const std::uint64_t n = reader.readable();
        auto chunk = reader.read_chunk(n);
        std::memcpy(out.data(), chunk->first().data(), chunk->first().size_bytes());
        std::memcpy(out.data() + chunk->first().size(), chunk->second().data(),
                    chunk->second().size_bytes());
        chunk->commit();
        benchmark::ClobberMemory();
    }
    if (shared->dropped_frames.load() != 0) state.SkipWithError("frames were dropped");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * capture::CAPTURE_FRAMES *
                                                      2 * sizeof(float)));
}
BENCHMARK(BM_DrainFullRing);

void BM_MemcpyFullRing(benchmark::State& state) {
    std::vector<float> ring(2 * capture::CAPTURE_FRAMES, 0.25f), out(2 * capture::CAPTURE_FRAMES);
    for (auto _ : state) {
        std::memcpy(out.data(), ring.data(), ring.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * ring.size() * sizeof(float)));
}
BENCHMARK(BM_MemcpyFullRing);

}  // namespace
}  // namespace tonvera
