// Resampler::process on 10 ms chunks of two tones; "x_realtime" is seconds of audio
// converted per second of CPU time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "plugin/resample/resampler.hpp"

namespace {

void resample_chunks(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    auto resampler = tonvera::Resampler::create(rate);
    if (!resampler) {
        state.SkipWithError(resampler.error().text().c_str());
        return;
    }
    const std::size_t frames = tonvera::resample::chunk_frames(rate);
    std::vector<float> input(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        input[2 * i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * t));
        input[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 700.0 * t));
    }
    std::vector<float> out;
    out.reserve(2 * 4800);
    for (auto _ : state) {
        out.clear();
        resampler->process(input, out);
        benchmark::DoNotOptimize(out.data());
    }
    const double seconds = static_cast<double>(frames) / rate;
    state.counters["x_realtime"] = benchmark::Counter(
        seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(resample_chunks)->Arg(44100)->Arg(96000)->Arg(192000)->Arg(22050)->Arg(48048);
