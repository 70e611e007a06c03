/*
 * Measures a sine in sampled audio in two ways. read_tone applies a four-term Blackman-Harris
 * window, takes one complex FFT with kissfft and scales bin magnitudes by the window's sum. From
 * them it reads the tone's amplitude, the strongest bin, and the strongest bin outside the tone's
 * lobe. tone_continuity fits a sine of known frequency to consecutive windows by least squares,
 * and reports phase jumps between windows and how far each window strays from its fit. channel
 * pulls one channel out as doubles, and decibels turns an amplitude ratio into dB.
 */
#include "tests/support/tone_reading.hpp"

#include <kissfft.hh>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>

namespace tonvera::testing {

namespace {

// A tone's energy stays within this many bins of it through the window.
constexpr std::size_t LOBE_BINS = 6;

}  // namespace

std::vector<double> channel(std::span<const float> interleaved, std::size_t channels,
                            std::size_t channel, std::size_t first, std::size_t count) {
    std::vector<double> out(count);
    // Frame f of channel c sits at f * channels + c: in stereo, channel 1 of frame 3 is index 7.
    // The caller must keep first + count within the frames.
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

    // The sum undoes the window's gain, and the 2 adds back the half of a real sine found in the
    // mirror bin. A sine of amplitude 1 on bin k gives |out[k]| = window_sum / 2, so 1.
    auto amplitude = [&](std::size_t bin) { return 2.0 * std::abs(out[bin]) / window_sum; };
    const double bin_hz = rate / static_cast<double>(n);
    // With rate 48000 and n 4800, bin_hz is 10 and 1000 Hz falls on bin 100.
    const auto tone_bin = static_cast<std::size_t>(std::lround(frequency / bin_hz));

    ToneReading reading{amplitude(tone_bin), 0.0, 0.0, 0.0};
    double peak = -1.0;
    // Only bins 0 to n/2, since a real signal's upper half mirrors them. On a tie the strict >
    // keeps the lower bin.
    for (std::size_t bin = 0; bin <= n / 2; ++bin) {
        const double a = amplitude(bin);
        if (a > peak) {
            peak = a;
            reading.peak_hz = static_cast<double>(bin) * bin_hz;
        }
        // bin + LOBE_BINS stands on the left so nothing goes below zero when tone_bin < 6. Tone
        // bin 100 leaves out bins 94 to 106.
        const bool in_lobe = bin + LOBE_BINS >= tone_bin && bin <= tone_bin + LOBE_BINS;
        if (!in_lobe && a > reading.strongest_other) {
            reading.strongest_other = a;
            reading.strongest_other_hz = static_cast<double>(bin) * bin_hz;
        }
    }
    return reading;
}

ToneContinuity tone_continuity(std::span<const double> signal, double rate, double frequency,
                               std::size_t window) {
    ToneContinuity result;
    // Starts at infinity so the first window replaces it; back to 0 when no window was fitted.
    result.smallest_amplitude = INFINITY;
    const double omega = 2.0 * std::numbers::pi * frequency / rate;
    std::optional<double> previous_phase;
    // Only whole windows count: 1000 samples in windows of 300 give windows 0 to 2 over samples 0
    // to 899. A window of 0 fits nothing.
    for (std::size_t w = 0; window > 0 && (w + 1) * window <= signal.size(); ++w) {
        // x[n] = a cos(omega n) + b sin(omega n), n counted from the signal's start: the
        // normal equations of the least-squares fit.
        double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
        for (std::size_t i = w * window; i < (w + 1) * window; ++i) {
            // The absolute index i makes every phase relative to the signal's first sample, so a
            // continuous tone keeps one phase.
            const double c = std::cos(omega * static_cast<double>(i));
            const double s = std::sin(omega * static_cast<double>(i));
            cc += c * c;
            ss += s * s;
            cs += c * s;
            xc += signal[i] * c;
            xs += signal[i] * s;
        }
        // Cramer's rule on [cc cs; cs ss] [a b] = [xc xs].
        const double det = cc * ss - cs * cs;
        const double a = (xc * ss - xs * cs) / det;
        const double b = (xs * cc - xc * cs) / det;
        const double amplitude = std::hypot(a, b);
        double squares = 0;
        for (std::size_t i = w * window; i < (w + 1) * window; ++i) {
            const double fit = a * std::cos(omega * static_cast<double>(i)) +
                               b * std::sin(omega * static_cast<double>(i));
            squares += (signal[i] - fit) * (signal[i] - fit);
        }
        // The floor of 1e-12 keeps a silent window from dividing by zero.
        const double residual =
            std::sqrt(squares / static_cast<double>(window)) / std::max(amplitude, 1e-12);
        if (residual > result.worst_residual) {
            result.worst_residual = residual;
            result.worst_residual_window = w;
        }
        result.smallest_amplitude = std::min(result.smallest_amplitude, amplitude);
        const double phase = std::atan2(b, a);
        if (previous_phase) {
            // remainder folds the difference into [-pi, pi], so a move from 3.1 to -3.1 counts as
            // about 0.08 rad, not 6.2.
            const double step =
                std::abs(std::remainder(phase - *previous_phase, 2.0 * std::numbers::pi));
            if (step > result.worst_phase_step) {
                result.worst_phase_step = step;
                result.worst_phase_window = w;
            }
        }
        previous_phase = phase;
    }
    if (std::isinf(result.smallest_amplitude)) result.smallest_amplitude = 0.0;
    return result;
}

// A ratio of 0.5 gives about -6.02 dB.
double decibels(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace tonvera::testing
