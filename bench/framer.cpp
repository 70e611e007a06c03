// Framer::push at SEND_BITRATE and complexity 8, fed 5 ms ticks of 48 kHz stereo (two sweeps
// and some noise); "x_realtime" is seconds of audio encoded per second of CPU time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "plugin/framer/framer.hpp"

namespace {

// Each iteration pushes one 5 ms tick, so the iteration count alone gives the seconds of audio
// encoded.
void push_ticks(benchmark::State& state) {
    auto framer = tonvera::framer::encoder(tonvera::SEND_BITRATE);
    if (!framer) {
        state.SkipWithError(framer.error().text().c_str());
        return;
    }
    constexpr std::size_t FRAMES = 48000;
    // 240 frames is 5 ms at 48 kHz; doubled because the input is interleaved left and right.
    constexpr std::size_t TICK = 2 * 240;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> uniform(-0.05, 0.05);
    std::vector<float> input(2 * FRAMES);
    // Each channel is a tone whose frequency rises over the second, plus uniform noise of at most
    // 0.05.
    for (std::size_t i = 0; i < FRAMES; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        input[2 * i] = static_cast<float>(
            0.4 * std::sin(2.0 * std::numbers::pi * (100 + 3000 * t) * t) + uniform(random));
        input[2 * i + 1] = static_cast<float>(
            0.3 * std::sin(2.0 * std::numbers::pi * (300 + 2000 * t) * t) + uniform(random));
    }

    std::size_t bytes = 0;
    // Summing packet sizes, then passing the sum to DoNotOptimize, keeps the encoder's output in
    // use.
    auto count = [&bytes](std::uint32_t, std::uint64_t, std::span<const std::uint8_t> packet) {
        bytes += packet.size();
    };
    std::size_t pos = 0;
    for (auto _ : state) {
        if (!framer->push(std::span(input).subspan(pos, TICK), 1275, count)) {
            state.SkipWithError("encoding failed");
            break;
        }
        // The 96000-float input holds exactly 200 ticks of 480, so the wrap at 96000 never cuts a
        // tick short.
        pos = (pos + TICK) % input.size();
    }
    benchmark::DoNotOptimize(bytes);
    // 0.005 s of audio per iteration, as a rate over the measured time.
    state.counters["x_realtime"] = benchmark::Counter(
        0.005 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(push_ticks);
