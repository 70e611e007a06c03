// Halving or doubling the rate of a stereo stream with a half-band low-pass: every other tap
// of such a filter is zero and the centre one is 1/2, and its taps are symmetric, so each
// output frame costs a few multiplications however steep the filter. Ahead of the last
// stage, halving takes very high host rates down and doubling takes low ones up, both to
// where that stage's filter is short.
//
// As in the last stage, output frames stand for the exact time of input frames, a fixed
// number of output frames late (halving: output m for input 2 x (m - delay()); doubling:
// output n for input (n - delay()) / 2): the filter's lookahead, by which the output runs
// behind so that it keeps up with the input's share from the first call.
#pragma once

#include <cstddef>
#include <vector>

#include "plugin/resample/wide.hpp"

namespace tonvera::resample {

// The taps of a half-band filter at odd distances 1, 3, 5, ... from its centre (the same
// either side), for a transition band from keep_hz to rate / 2 - keep_hz (centred on
// rate / 4) at `rate` Hz with `attenuation` dB in its stopband; they add up to 1/4.
std::vector<float> halfband_side(double rate, double keep_hz, double attenuation);
// How many taps halfband_side() gives, without designing them.
std::size_t halfband_side_count(double rate, double keep_hz, double attenuation);

class HalfbandDecimator {
public:
    // For an input rate of `rate` Hz whose band up to keep_hz must come through with aliases
    // `attenuation` dB down, taking at most max_input frames per call.
    HalfbandDecimator(double rate, double keep_hz, double attenuation, std::size_t max_input);

    // Frames the next process() writes when given n input frames.
    std::size_t output_frames(std::size_t n) const;

    // Takes n frames of each channel and writes output_frames(n) frames of each to
    // out_left and out_right; returns their count.
    std::size_t process(const float* left, const float* right, std::size_t n, float* out_left,
                        float* out_right);

    // Output frames by which the output runs behind.
    std::size_t delay() const { return side_.size(); }

private:
    struct Channel {
        // Even input frames from the next output frame's on, and odd ones from the first
        // that the next output frame's taps cover (side_.size() before it).
        std::vector<float> even;
        std::vector<float> odd;
    };

    void split(Channel& channel, const float* input, std::size_t n) const;
    void convolve(const Channel& channel, std::size_t count, float* out) const;
#if TONVERA_RESAMPLE_WIDE
    // The first frames of convolve() with the 8-lane kernel; returns how many it wrote.
    TONVERA_WIDE std::size_t convolve_wide(const Channel& channel, std::size_t count,
                                           float* out) const;
#endif
    // Moves samples [n, held) to the front.
    static void drop_front(std::vector<float>& samples, std::size_t held, std::size_t n);

    // Taps at odd distances 1, 3, 5, ... from the centre, the same either side.
    std::vector<float> side_;
    bool wide_;
    Channel left_;
    Channel right_;
    std::size_t even_held_ = 0;
    std::size_t odd_held_ = 0;
    bool next_is_odd_ = false;  // whether the next input frame has an odd index
};

class HalfbandInterpolator {
public:
    // From `rate` Hz to twice that, keeping the band up to keep_hz, whose images (from
    // rate - keep_hz up) are `attenuation` dB down, taking at most max_input frames per call.
    HalfbandInterpolator(double rate, double keep_hz, double attenuation, std::size_t max_input);

    // Frames the next process() writes when given n input frames (always even).
    std::size_t output_frames(std::size_t n) const;

    // Takes n frames of each channel and writes output_frames(n) frames of each to
    // out_left and out_right; returns their count.
    std::size_t process(const float* left, const float* right, std::size_t n, float* out_left,
                        float* out_right);

    // Output frames by which the output runs behind.
    std::size_t delay() const { return 2 * side_.size(); }

private:
    void convolve(const float* input, std::size_t pairs, float* out) const;
#if TONVERA_RESAMPLE_WIDE
    // The first pairs of convolve() with the 8-lane kernel; returns how many it wrote.
    TONVERA_WIDE std::size_t convolve_wide(const float* input, std::size_t pairs, float* out) const;
#endif

    // Twice the decimator's taps: a doubled stream holds every input frame, and its new
    // frames in between weigh the input frames either side by these.
    std::vector<float> side_;
    bool wide_;
    // Input history per channel, from the first frame the next new frame's taps cover
    // (side_.size() - 1 before the input frame it follows).
    std::vector<float> left_;
    std::vector<float> right_;
    std::size_t held_ = 0;
};

}  // namespace tonvera::resample
