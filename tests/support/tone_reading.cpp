#include "tests/support/tone_reading.hpp"

#include <kissfft.hh>

#include <cmath>
#include <complex>
#include <numbers>

namespace tonvera::testing {

namespace {

// A tone's energy stays within this many bins of it through the window.
constexpr std::size_t LOBE_BINS = 6;

}  // namespace

std::vector<double> channel(std::span<const float> interleaved, std::size_t channels,
                            std::size_t channel, std::size_t first, std::size_t count) {
    std::vector<double> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = interleaved[(first + i) * channels + channel];
    return out;
}

ToneReading read_tone(std::span<const double> signal, double rate, double frequency) {
    const std::size_t n = signal.size();
    std::vector<std::complex<double>> in(n);
    std::vector<std::complex<double>> out(n);
    double window_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
        const double w =
            0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        window_sum += w;
        in[i] = signal[i] * w;
    }
    kissfft<double>(n, false).transform(in.data(), out.data());

    auto amplitude = [&](std::size_t bin) { return 2.0 * std::abs(out[bin]) / window_sum; };
    const double bin_hz = rate / static_cast<double>(n);
    const auto tone_bin = static_cast<std::size_t>(std::lround(frequency / bin_hz));

    ToneReading reading{amplitude(tone_bin), 0.0, 0.0, 0.0};
    double peak = -1.0;
    for (std::size_t bin = 0; bin <= n / 2; ++bin) {
        const double a = amplitude(bin);
        if (a > peak) {
            peak = a;
            reading.peak_hz = static_cast<double>(bin) * bin_hz;
        }
        const bool in_lobe = bin + LOBE_BINS >= tone_bin && bin <= tone_bin + LOBE_BINS;
        if (!in_lobe && a > reading.strongest_other) {
            reading.strongest_other = a;
            reading.strongest_other_hz = static_cast<double>(bin) * bin_hz;
        }
    }
    return reading;
}

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace tonvera::testing
