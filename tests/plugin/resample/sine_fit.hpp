// A least-squares fit of one sine (and an offset) to a channel of interleaved audio: what is
// left after it is everything a converter added, whatever its frequency (noise, images,
// aliases, crosstalk, clicks).
#pragma once

#include <cstddef>
#include <span>

namespace tonvera::testing {

struct SineFit {
    double amplitude;
    // Of what the fit leaves, relative to the fitted sine, in dB: its power against the
    // sine's (THD+N), and its largest single sample against the amplitude.
    double residual_db;
    double worst_sample_db;
};

// Fits a sine of `hz` to frames [first, first + count) of channel `channel` of interleaved
// stereo at `rate`.
SineFit fit_sine(std::span<const float> stereo, std::size_t channel, double rate, double hz,
                 std::size_t first, std::size_t count);

}  // namespace tonvera::testing
