#include "plugin/resample/kaiser.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace tonvera::resample {

namespace {

// The power series of the modified Bessel function of the first kind, order 0, in
// y = x^2 / 4: the sum of y^k / (k!)^2. Forty terms reach double precision for x up to 20,
// past the window's beta for any attenuation used here (13.4 at 130 dB).
constexpr std::size_t I0_TERMS = 40;

constexpr std::array<double, I0_TERMS> i0_coefficients() {
    std::array<double, I0_TERMS> c{};
    c[0] = 1.0;
    for (std::size_t k = 1; k < I0_TERMS; ++k) {
        c[k] = c[k - 1] / (static_cast<double>(k) * static_cast<double>(k));
    }
    return c;
}

constexpr std::array<double, I0_TERMS> I0_COEFFICIENTS = i0_coefficients();

// I0 of the x whose square is 4 y.
double bessel_i0_of_quarter_square(double y) {
    double sum = I0_COEFFICIENTS[I0_TERMS - 1];
    for (std::size_t k = I0_TERMS - 1; k-- > 0;) sum = sum * y + I0_COEFFICIENTS[k];
    return sum;
}

}  // namespace

double KaiserLowpass::operator()(double t) const {
    double value = 0.0;
    fill(t, 1, &value);
    return value;
}

void KaiserLowpass::fill(double first, std::size_t n, double* out) const {
    // The window: I0 of beta x sqrt(1 - x^2), whose quarter square is beta^2 / 4 x (1 - x^2),
    // by the power series for all t at once (independent sums, so they overlap).
    const double quarter_beta2 = beta * beta / 4.0;
    // Only as many terms as the largest argument needs: the rest add nothing in double.
    std::size_t terms = 1;
    for (double power = 1.0, sum = 1.0; terms < I0_TERMS; ++terms) {
        power *= quarter_beta2;
        const double term = power * I0_COEFFICIENTS[terms];
        sum += term;
        if (term < sum * 1e-17) break;
    }
    std::vector<double> y(n);
    for (std::size_t j = 0; j < n; ++j) {
        const double x = (first - static_cast<double>(j)) / half_length;
        y[j] = quarter_beta2 * (1.0 - x * x);
        out[j] = I0_COEFFICIENTS[terms - 1];
    }
    for (std::size_t k = terms - 1; k-- > 0;) {
        for (std::size_t j = 0; j < n; ++j) out[j] = out[j] * y[j] + I0_COEFFICIENTS[k];
    }
    for (std::size_t j = 0; j < n; ++j) {
        const bool inside = std::abs(first - static_cast<double>(j)) < half_length;
        out[j] = inside ? out[j] * window_scale : 0.0;
    }
    // The sinc: sin(pi x 2 cutoff x t) turns by a fixed angle from one t to the next, so it
    // follows from a rotation rather than a sine each.
    const double angle = std::numbers::pi * 2.0 * cutoff;
    const double turn_cos = std::cos(angle);
    const double turn_sin = std::sin(angle);
    double sin_t = std::sin(angle * first);
    double cos_t = std::cos(angle * first);
    for (std::size_t j = 0; j < n; ++j) {
        const double t = first - static_cast<double>(j);
        const double arg = angle * t;
        const double sinc = arg == 0.0 ? 1.0 : sin_t / arg;
        out[j] *= 2.0 * cutoff * sinc;
        // t - 1: sin(a - d) and cos(a - d).
        const double next_sin = sin_t * turn_cos - cos_t * turn_sin;
        cos_t = cos_t * turn_cos + sin_t * turn_sin;
        sin_t = next_sin;
    }
}

double kaiser_length(double attenuation, double width) {
    return (attenuation - 7.95) / (2.285 * 2.0 * std::numbers::pi * width) + 1.0;
}

KaiserLowpass kaiser_lowpass(double attenuation, double cutoff, double half_length) {
    const double beta = 0.1102 * (attenuation - 8.7);
    return {cutoff, half_length, beta, 1.0 / bessel_i0_of_quarter_square(beta * beta / 4.0)};
}

}  // namespace tonvera::resample
