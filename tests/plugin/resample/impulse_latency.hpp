// The latency of a stream converter as the stream loop sees it: input fed in 5 ms ticks,
// from an impulse until the output holds the impulse's energy centre. Shared by the tests
// (which bound it) and bench_resample (which sets it beside libsoxr's).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "plugin/resample/resampler.hpp"

namespace tonvera::testing {

// Milliseconds of input fed after an impulse at frame `at` (both channels) until the
// output written so far reaches past its energy centre; NaN when it never does.
// Converter::process(input, out) appends to out.
template <class Converter>
double impulse_latency_ms(Converter& converter, std::uint32_t rate, std::size_t at) {
    const std::size_t total = at + rate / 2;
    std::vector<float> input(2 * total, 0.0f);
    input[2 * at] = input[2 * at + 1] = 1.0f;
    std::vector<float> out;
    std::vector<std::pair<std::size_t, std::size_t>> ticks;  // frames fed, frames written
    for (std::size_t tick = 0, fed = 0; fed < total; ++tick) {
        const std::size_t end = std::min(total, (tick + 1) * static_cast<std::size_t>(rate) / 200);
        converter.process(std::span<const float>(input).subspan(2 * fed, 2 * (end - fed)), out);
        fed = end;
        ticks.emplace_back(fed, out.size() / 2);
    }
    double energy = 0.0;
    double moment = 0.0;
    for (std::size_t n = 0; n < out.size() / 2; ++n) {
        const double e = static_cast<double>(out[2 * n]) * out[2 * n];
        energy += e;
        moment += e * static_cast<double>(n);
    }
    if (!(energy > 0.0)) return NAN;
    const double centre = moment / energy;
    for (const auto& [fed, written] : ticks) {
        if (static_cast<double>(written) > centre) {
            return static_cast<double>(fed - at) * 1000.0 / rate;
        }
    }
    return NAN;
}

// The worst impulse_latency_ms() over `positions` impulses, each in a converter of its own
// from make(rate), 100 ms in and then 10 ms and a fraction of that further each time, so
// that they fall at every phase of the 5 ms ticks.
template <class Make>
double worst_impulse_latency_ms(Make make, std::uint32_t rate, std::size_t positions) {
    const std::size_t step = std::max<std::size_t>(rate / 100, 1);
    double worst = 0.0;
    for (std::size_t k = 0; k < positions; ++k) {
        auto converter = make(rate);
        const std::size_t at = rate / 10 + k * step + k * step / positions;
        const double ms = impulse_latency_ms(*converter, rate, at);
        if (std::isnan(ms)) return NAN;
        worst = std::max(worst, ms);
    }
    return worst;
}

}  // namespace tonvera::testing
