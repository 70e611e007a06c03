// Low-pass filters designed as Kaiser-windowed sincs: the window's beta follows from the
// stopband attenuation, and its length from the attenuation and the transition width
// (Kaiser's estimates).
#pragma once

#include <cstddef>

namespace tonvera::resample {

struct KaiserLowpass {
    double cutoff;       // cycles per sample: halfway through the transition band
    double half_length;  // samples: the window spans [-half_length, half_length]
    double beta;
    double window_scale;  // 1 / I0(beta), so that the window peaks at 1

    // The impulse response t samples from its centre; t may be fractional.
    double operator()(double t) const;

    // The impulse response at t = first, first - 1, ..., first - (n - 1), into out: the
    // same values as operator() gives, computed together in a fraction of its time (a
    // filter table holds a hundred thousand of them).
    void fill(double first, std::size_t n, double* out) const;
};

// The window length, in samples, that gives `attenuation` dB over a transition band `width`
// cycles per sample wide.
double kaiser_length(double attenuation, double width);

// A low-pass with the given cutoff and half length and `attenuation` dB in its stopband.
KaiserLowpass kaiser_lowpass(double attenuation, double cutoff, double half_length);

}  // namespace tonvera::resample
