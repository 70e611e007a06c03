#include "plugin/resample/kaiser.hpp"

#include <cmath>
#include <numbers>

namespace tonvera::resample {

namespace {

// Modified Bessel function of the first kind, order 0.
double bessel_i0(double x) {
    const double quarter_x2 = x * x / 4.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; term > sum * 1e-17; ++k) {
        term *= quarter_x2 / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
    }
    return sum;
}

}  // namespace

double KaiserLowpass::operator()(double t) const {
    if (std::abs(t) >= half_length) return 0.0;
    const double x = t / half_length;
    const double window = bessel_i0(beta * std::sqrt(1.0 - x * x)) * window_scale;
    const double arg = 2.0 * cutoff * t;
    const double sinc =
        arg == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
    return 2.0 * cutoff * sinc * window;
}

double kaiser_length(double attenuation, double width) {
    return (attenuation - 7.95) / (2.285 * 2.0 * std::numbers::pi * width) + 1.0;
}

KaiserLowpass kaiser_lowpass(double attenuation, double cutoff, double half_length) {
    const double beta = 0.1102 * (attenuation - 8.7);
    return {cutoff, half_length, beta, 1.0 / bessel_i0(beta)};
}

}  // namespace tonvera::resample
