// Tone measurements for audio tests, through a Blackman-Harris window (sidelobes below
// -92 dB) and an FFT.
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

double decibels(double ratio);

}  // namespace tonvera::testing
