// The Resampler beside bare libsoxr with its HQ recipe (the library's default: 20-bit
// precision, linear phase), both converting the same two tones to 48 kHz, fed as the stream
// loop feeds them: 5 ms of input per call.
//
// BM_Speed: seconds of audio converted per second of CPU time for each ("x_realtime"), run
// in turns within each iteration so that both see the same machine, and their ratio.
// BM_Latency: input fed, in 5 ms ticks, from an impulse until the output holds its energy
// centre, the worst of 32 positions spread over 10 ms.
// BM_Plan: every candidate stage plan of a rate (halvings or doublings before the last
// stage) in turn, its seconds of audio per second of CPU time, and whether it is the one the
// converter chooses by its estimated cost ("chosen").
// BM_Create: what making a Resampler costs the thread that makes it: the first time a rate
// is met in the process ("first_ms", the tables designed) and every time after ("again_ms",
// the tables found ready, as after StreamPlugin::initialize has prepared them). Run first, so
// that no other benchmark has designed a rate's tables before.
#include <benchmark/benchmark.h>

#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "plugin/resample/resampler.hpp"
#include "tests/plugin/resample/impulse_latency.hpp"

namespace tonvera {
namespace {

// libsoxr as a stream converter: it keeps what it cannot convert yet, like the Resampler.
class SoxrHq {
public:
    explicit SoxrHq(std::uint32_t rate) : rate_(rate) {
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        soxr_.reset(soxr_create(rate, STREAM_RATE, 2, &error, nullptr, &quality, &runtime));
        if (error != nullptr) soxr_.reset();
    }
    bool ok() const { return soxr_ != nullptr; }

    void process(std::span<const float> input, std::vector<float>& out) {
        const float* in = input.data();
        std::size_t frames = input.size() / 2;
        for (;;) {
            const std::size_t start = out.size();
            const std::size_t room = frames * STREAM_RATE / rate_ + 64;
            out.resize(start + 2 * room);
            std::size_t used = 0;
            std::size_t written = 0;
            soxr_process(soxr_.get(), in, frames, &used, out.data() + start, room, &written);
            out.resize(start + 2 * written);
            in += 2 * used;
            frames -= used;
            if (frames == 0 && written < room) return;
        }
    }

private:
    struct Delete {
        void operator()(soxr* s) const { soxr_delete(s); }
    };
    std::uint32_t rate_;
    std::unique_ptr<soxr, Delete> soxr_;
};

// Both converters for a rate, or none when it is refused.
std::unique_ptr<Resampler> make_resampler(std::uint32_t rate) {
    auto resampler = Resampler::create(rate);
    return resampler ? std::make_unique<Resampler>(std::move(*resampler)) : nullptr;
}

// A RateConverter with the given stages, fed as the Resampler feeds its own.
class PlannedConverter {
public:
    explicit PlannedConverter(RateConverter converter) : converter_(std::move(converter)) {}

    void process(std::span<const float> input, std::vector<float>& out) {
        constexpr std::size_t BLOCK = 2 * RateConverter::MAX_BLOCK_FRAMES;
        for (; !input.empty(); input = input.subspan(std::min(BLOCK, input.size()))) {
            const std::span<const float> block = input.first(std::min(BLOCK, input.size()));
            const std::size_t start = out.size();
            out.resize(start + 2 * converter_.output_frames(block.size() / 2));
            converter_.process(block, std::span(out).subspan(start));
        }
    }

private:
    RateConverter converter_;
};

std::unique_ptr<SoxrHq> make_soxr(std::uint32_t rate) {
    auto soxr = std::make_unique<SoxrHq>(rate);
    return soxr->ok() ? std::move(soxr) : nullptr;
}

double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Where the i-th 5 ms tick ends, in frames.
std::size_t tick_end(std::uint32_t rate, std::size_t i) {
    return (i + 1) * static_cast<std::size_t>(rate) / 200;
}

// Feeds all of input in 5 ms ticks; the CPU seconds it took.
template <class Converter>
double feed(Converter& converter, std::uint32_t rate, std::span<const float> input,
            std::vector<float>& out) {
    const double start = thread_seconds();
    for (std::size_t i = 0, fed = 0; fed < input.size() / 2; ++i) {
        const std::size_t end = std::min(tick_end(rate, i), input.size() / 2);
        out.clear();
        converter.process(input.subspan(2 * fed, 2 * (end - fed)), out);
        benchmark::DoNotOptimize(out.data());
        fed = end;
    }
    return thread_seconds() - start;
}

// Two tones, 997 Hz left and 3001 Hz right, for a second.
std::vector<float> two_tones(std::uint32_t rate) {
    std::vector<float> input(2 * static_cast<std::size_t>(rate));  // 1 s
    for (std::size_t i = 0; i < input.size() / 2; ++i) {
        const double t = static_cast<double>(i) / rate;
        input[2 * i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 997.0 * t));
        input[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 3001.0 * t));
    }
    return input;
}

void BM_Speed(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const std::vector<float> input = two_tones(rate);
    auto resampler = make_resampler(rate);
    auto soxr = make_soxr(rate);
    if (!resampler || !soxr) {
        state.SkipWithError("a converter was not built");
        return;
    }
    std::vector<float> out;
    out.reserve(2 * 4800);
    double resampler_seconds = 0.0;
    double soxr_seconds = 0.0;
    for (auto _ : state) {
        const double mine = feed(*resampler, rate, input, out);
        const double theirs = feed(*soxr, rate, input, out);
        resampler_seconds += mine;
        soxr_seconds += theirs;
        state.SetIterationTime(mine + theirs);
    }
    const auto audio = static_cast<double>(state.iterations());
    state.counters["resampler_x_realtime"] = audio / resampler_seconds;
    state.counters["soxr_hq_x_realtime"] = audio / soxr_seconds;
    state.counters["resampler_vs_soxr_hq"] = soxr_seconds / resampler_seconds;
}

void BM_Latency(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        using testing::worst_impulse_latency_ms;
        state.counters["resampler_ms"] = worst_impulse_latency_ms(make_resampler, rate, 32);
        state.counters["soxr_hq_ms"] = worst_impulse_latency_ms(make_soxr, rate, 32);
    }
}

void BM_Plan(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    const auto candidates = RateConverter::candidates(rate, STREAM_RATE);
    const auto index = static_cast<std::size_t>(state.range(1));
    if (index >= candidates.size()) {
        state.SkipWithError("no such candidate");
        return;
    }
    const RateConverter::Plan plan = candidates[index];
    auto converter = RateConverter::create(rate, STREAM_RATE, plan);
    if (!converter) {
        state.SkipWithError("the converter was not built");
        return;
    }
    PlannedConverter planned(std::move(*converter));
    const std::vector<float> input = two_tones(rate);
    std::vector<float> out;
    out.reserve(2 * 4800);
    double seconds = 0.0;
    for (auto _ : state) {
        const double taken = feed(planned, rate, input, out);
        seconds += taken;
        state.SetIterationTime(taken);
    }
    state.counters["x_realtime"] = static_cast<double>(state.iterations()) / seconds;
    state.counters["halvings"] = plan.halvings;
    state.counters["doublings"] = plan.doublings;
    state.counters["chosen"] = plan == RateConverter::plan(rate, STREAM_RATE) ? 1 : 0;
}

void plan_candidates(benchmark::internal::Benchmark* b) {
    for (const int rate : {8000, 11025, 16000, 22050, 32000, 44100, 44101, 88200, 96000, 96001,
                           176400, 192000, 768000}) {
        const auto count =
            RateConverter::candidates(static_cast<std::uint32_t>(rate), STREAM_RATE).size();
        for (std::size_t i = 0; i < count; ++i) b->Args({rate, static_cast<int>(i)});
    }
}

void rates(benchmark::internal::Benchmark* b) {
    for (const int rate : {8000, 11025, 16000, 22050, 32000, 44056, 44100, 44101, 47952, 48048,
                           88200, 96000, 96001, 176400, 192000, 705600, 768000}) {
        b->Arg(rate);
    }
}

double largest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

void BM_Create(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    using Clock = std::chrono::steady_clock;
    const auto ms_since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    const auto first_start = Clock::now();
    auto first = Resampler::create(rate);
    const double first_ms = ms_since(first_start);
    if (!first) {
        state.SkipWithError("refused");
        return;
    }
    std::vector<double> again;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto made = Resampler::create(rate);
        benchmark::DoNotOptimize(made);
        again.push_back(ms_since(start));
    }
    std::sort(again.begin(), again.end());
    state.counters["first_ms"] = first_ms;
    state.counters["again_ms"] = again.empty() ? NAN : again[again.size() / 2];
}

BENCHMARK(BM_Create)->Apply(rates)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Speed)
    ->Apply(rates)
    ->UseManualTime()
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ComputeStatistics("max", largest)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_Latency)->Apply(rates)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plan)->Apply(plan_candidates)->UseManualTime()->MinTime(0.5);

}  // namespace
}  // namespace tonvera
