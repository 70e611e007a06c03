/*
 * Fits a·sin + b·cos + c by least squares to frames [first, first + count) of one interleaved
 * channel. It sums the 3×3 normal equations, with their right-hand side as a fourth column, then
 * eliminates forward and back-substitutes. The fit's sine amplitude then scales the residual's
 * power and its largest sample, both given in dB.
 */
#include "tests/plugin/resample/sine_fit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tonvera::testing {

SineFit fit_sine(std::span<const float> stereo, std::size_t channel, double rate, double hz,
                 std::size_t first, std::size_t count) {
    // Radians per frame; phase is taken from the absolute frame index n, so the fit is unaffected
    // by where the window starts.
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const auto basis = [&](std::size_t n) {
        const double phase = w * static_cast<double>(n);
        return std::array<double, 3>{std::sin(phase), std::cos(phase), 1.0};
    };
    // Normal equations of the three basis functions, solved by Gaussian elimination.
    std::array<std::array<double, 4>, 3> m{};
    for (std::size_t n = first; n < first + count; ++n) {
        const auto b = basis(n);
        // Interleaved stereo: frame n of this channel sits at 2n + channel.
        const double y = stereo[2 * n + channel];
        for (std::size_t r = 0; r < 3; ++r) {
            for (std::size_t c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
            m[r][3] += b[r] * y;
        }
    }
    for (std::size_t p = 0; p < 3; ++p) {
        for (std::size_t r = p + 1; r < 3; ++r) {
            const double f = m[r][p] / m[p][p];
            for (std::size_t c = p; c < 4; ++c) m[r][c] -= f * m[p][c];
        }
    }
    std::array<double, 3> x{};
    // Counts p down through 2, 1, 0 without an unsigned wrap.
    for (std::size_t p = 3; p-- > 0;) {
        double v = m[p][3];
        for (std::size_t c = p + 1; c < 3; ++c) v -= m[p][c] * x[c];
        x[p] = v / m[p][p];
    }

    // a·sin + b·cos is one sine of amplitude √(a² + b²).
    const double amplitude = std::hypot(x[0], x[1]);
    double power = 0.0;
    double worst = 0.0;
    for (std::size_t n = first; n < first + count; ++n) {
        const auto b = basis(n);
        const double fitted = x[0] * b[0] + x[1] * b[1] + x[2];
        const double left = stereo[2 * n + channel] - fitted;
        power += left * left;
        worst = std::max(worst, std::abs(left));
    }
    // A sine of amplitude A has mean power A²/2, so for A = 0.5 and count = 48000 this is 6000.
    const double sine_power = amplitude * amplitude / 2.0 * static_cast<double>(count);
    return {amplitude, 10.0 * std::log10(power / sine_power), 20.0 * std::log10(worst / amplitude)};
}

}  // namespace tonvera::testing
