// Band-limited interpolation of a stereo stream from one rate to another: every output frame
// is the input convolved with a Kaiser-windowed sinc placed at that frame's exact time.
//
// Output frame n stands for input time n x M / L (in input frames, M / L the ratio of the
// two rates in lowest terms), so the filter's delay shows only as the lookahead of half its
// length. The filter is kept as a table of rows of taps, one per fractional position: every
// position itself when there are at most MAX_EXACT_PHASES of them (the usual host rates),
// else INTERPOLATED_PHASES rows between which the taps are interpolated linearly. Where only
// whole and half positions occur (L of 1 or 2, as from 144 kHz), the rows are symmetric and
// each pair of mirrored taps costs one multiplication. Positions are tracked in integers,
// so nothing drifts over a long stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "plugin/resample/wide.hpp"

namespace tonvera::resample {

inline constexpr std::uint64_t MAX_EXACT_PHASES = 1024;
inline constexpr std::uint64_t INTERPOLATED_PHASES = 1024;

// A low-pass band in Hz: kept up to pass, stopped from stop on by `attenuation` dB.
struct Band {
    double pass;
    double stop;
    double attenuation;
};

class PolyphaseStage {
public:
    // How a row meets the input: all its taps (exact positions), half of them and their
    // mirror images (symmetric rows: only whole and half positions occur), or interpolated
    // between two rows.
    enum class Kernel { Exact, Folded, Interpolated };

    // The kernel a stage for these rates uses.
    static Kernel kernel_for(std::uint64_t input_rate, std::uint64_t input_divisor,
                             std::uint64_t output_rate);

    // From input_rate / input_divisor Hz to output_rate Hz through a low-pass with the given
    // band, taking at most max_input frames per call.
    PolyphaseStage(std::uint64_t input_rate, std::uint64_t input_divisor, std::uint64_t output_rate,
                   Band band, std::size_t max_input);

    // Tables designed in this process so far; a stage whose table was designed before finds
    // it ready.
    static std::uint64_t tables_designed();

    // Frames the next process() writes when given n input frames.
    std::size_t output_frames(std::size_t n) const;

    // Takes n frames of each channel and writes output_frames(n) frames, the left channel's
    // samples from out_left on and the right's from out_right on, `stride` floats apart (2
    // and one float apart for interleaved stereo); returns their count.
    std::size_t process(const float* left, const float* right, std::size_t n, float* out_left,
                        float* out_right, std::size_t stride);

private:
    void convolve_narrow(std::size_t count, float* out_left, float* out_right, std::size_t stride);
    template <Kernel K>
    void convolve(std::size_t count, float* out_left, float* out_right, std::size_t stride);
#if TONVERA_RESAMPLE_WIDE
    // The exact and interpolated rows with the 8-lane kernels.
    template <Kernel K>
    TONVERA_WIDE void convolve_wide(std::size_t count, float* out_left, float* out_right,
                                    std::size_t stride);
#endif
    // On to the next output frame.
    void advance() {
        first_tap_ += step_whole_;
        phase_ += step_rest_;
        row_ += row_step_;
        row_frac_ += row_rest_;
        if (row_frac_ >= ratio_out_) {
            row_frac_ -= ratio_out_;
            ++row_;
        }
        if (phase_ >= ratio_out_) {
            // phase_ x rows_ = row_ x L + row_frac_ throughout, so the row wraps with it.
            phase_ -= ratio_out_;
            row_ -= rows_;
            ++first_tap_;
        }
    }

    std::size_t taps_;    // a multiple of 8
    std::uint64_t rows_;  // positions per input frame that the table holds
    Kernel kernel_;
    bool wide_;               // the 8-lane kernels for exact and interpolated rows
    std::size_t row_stride_;  // taps_, or taps_ / 2 folded
    // rows_ rows (one more where they are interpolated), shared by every stage of the same
    // design (see polyphase.cpp).
    std::shared_ptr<const std::vector<float>> table_;

    // Output frames advance M / L input frames: step_whole whole ones and step_rest / L;
    // in table rows, step_rest / L is row_step rows and row_rest / L of one.
    std::uint64_t ratio_in_;   // M
    std::uint64_t ratio_out_;  // L
    std::uint64_t step_whole_;
    std::uint64_t step_rest_;
    std::uint64_t row_step_;
    std::uint64_t row_rest_;

    // Input history per channel: from the first frame the next output frame's taps cover.
    std::vector<float> left_;
    std::vector<float> right_;
    std::size_t held_ = 0;
    // Folded rows: the history reversed (index held_ - 1 - i holds frame i), and for each
    // row the offset of the frame mirroring its first tap.
    std::vector<float> left_back_;
    std::vector<float> right_back_;
    std::size_t mirror_[2] = {0, 0};
    // Next output frame: the history index of its first tap, and its fractional position
    // phase_ / L, which lies row_ + row_frac_ / L rows into the table.
    std::size_t first_tap_ = 0;
    std::uint64_t phase_ = 0;
    std::uint64_t row_ = 0;
    std::uint64_t row_frac_ = 0;
};

}  // namespace tonvera::resample
