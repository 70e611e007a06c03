// Tone measurements for audio tests: a spectrum through a Blackman-Harris window (sidelobes
// below -92 dB) and an FFT, and a sine fitted window by window.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tonvera::testing {

// Channel `channel` of interleaved samples, frames [first, first + count), as doubles.
std::vector<double> channel(std::span<const float> interleaved, std::size_t channels,
                            std::size_t channel, std::size_t first, std::size_t count);

struct ToneReading {
    double amplitude;        // of the sine at the asked frequency
    double peak_hz;          // frequency of the strongest bin of the whole spectrum
    double strongest_other;  // largest amplitude outside the tone's main lobe
    double strongest_other_hz;
};

// Reads the tone at frequency from signal sampled at rate; frequency must fall on a bin
// (a whole number of rate / signal.size() Hz), so that it does not leak into its neighbours.
ToneReading read_tone(std::span<const double> signal, double rate, double frequency);

// A sine of known frequency fitted by least squares to each window of a signal in turn,
// its phase counted from the signal's first sample. A continuous tone gives every window the
// same phase and leaves only the codec's noise over; a lost or repeated stretch of audio, or
// a single lost sample, moves the phase of every window after it, and a gap or click inside a
// window leaves a large residual. Neither depends on the codec's fine detail, which differs
// between the CPU paths libopus takes.
struct ToneContinuity {
    double worst_phase_step = 0.0;  // radians: the largest phase change from a window to the next
    std::size_t worst_phase_window = 0;  // the later window of that step
    double worst_residual = 0.0;  // the largest RMS of a window's residual over its amplitude
    std::size_t worst_residual_window = 0;
    double smallest_amplitude = 0.0;  // of any window's fitted sine
};

// Fits windows of window samples, from the first whole one to the last whole one.
ToneContinuity tone_continuity(std::span<const double> signal, double rate, double frequency,
                               std::size_t window);

double decibels(double ratio);

}  // namespace tonvera::testing
