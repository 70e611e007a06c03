#include "plugin/resample/halfband.hpp"

#include <algorithm>
#include <cmath>

#include "plugin/resample/kaiser.hpp"
#include "util/simd.hpp"

namespace tonvera::resample {

std::size_t halfband_side_count(double rate, double keep_hz, double attenuation) {
    const double width = 0.5 - 2.0 * keep_hz / rate;
    return static_cast<std::size_t>(std::ceil((kaiser_length(attenuation, width) + 1.0) / 4.0));
}

std::vector<float> halfband_side(double rate, double keep_hz, double attenuation) {
    const std::size_t count = halfband_side_count(rate, keep_hz, attenuation);
    const KaiserLowpass filter =
        kaiser_lowpass(attenuation, 0.25, 2.0 * static_cast<double>(count));
    std::vector<double> taps(count);
    double sum = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        taps[k] = filter(static_cast<double>(2 * k + 1));
        sum += taps[k];
    }
    // Scaled so that both sides add up to 1/2 and, with the centre's 1/2, to a gain of
    // exactly 1 at 0 Hz.
    std::vector<float> side(count);
    for (std::size_t k = 0; k < count; ++k) side[k] = static_cast<float>(taps[k] * 0.25 / sum);
    return side;
}

// --- Halving -----------------------------------------------------------------------------

HalfbandDecimator::HalfbandDecimator(double rate, double keep_hz, double attenuation,
                                     std::size_t max_input)
    // The band from rate / 2 - keep_hz up folds onto the kept band.
    : side_(halfband_side(rate, keep_hz, attenuation)), wide_(wide_kernels()) {
    const std::size_t side = side_.size();
    for (Channel* channel : {&left_, &right_}) {
        // Between calls at most `side` even and 2 x side - 1 odd frames wait.
        channel->even.assign(side + max_input / 2 + 2, 0.0f);
        channel->odd.assign(2 * side + max_input / 2 + 2, 0.0f);
    }
    // Silence before the stream, for the taps of the first output frames, and as much again:
    // the output runs behind by the filter's lookahead and keeps up with half the input from
    // the first call (see PolyphaseStage).
    even_held_ = side;
    odd_held_ = 2 * side;
}

std::size_t HalfbandDecimator::output_frames(std::size_t n) const {
    const std::size_t odd = odd_held_ + (next_is_odd_ ? (n + 1) / 2 : n / 2);
    // Output frame m needs odd frames m - side .. m + side - 1, and the first odd frame held
    // is the next output frame's m - side.
    const std::size_t span = 2 * side_.size();
    return odd >= span ? odd - span + 1 : 0;
}

std::size_t HalfbandDecimator::process(const float* left, const float* right, std::size_t n,
                                       float* out_left, float* out_right) {
    const std::size_t count = output_frames(n);
    split(left_, left, n);
    split(right_, right, n);
    const std::size_t odd_frames = next_is_odd_ ? (n + 1) / 2 : n / 2;
    even_held_ += n - odd_frames;
    odd_held_ += odd_frames;
    next_is_odd_ = next_is_odd_ != (n % 2 == 1);

    convolve(left_, count, out_left);
    convolve(right_, count, out_right);
    for (Channel* channel : {&left_, &right_}) {
        drop_front(channel->even, even_held_, count);
        drop_front(channel->odd, odd_held_, count);
    }
    even_held_ -= count;
    odd_held_ -= count;
    return count;
}

void HalfbandDecimator::split(Channel& channel, const float* input, std::size_t n) const {
    float* even = channel.even.data() + even_held_;
    float* odd = channel.odd.data() + odd_held_;
    std::size_t i = 0;
    if (next_is_odd_ && n > 0) *odd++ = input[i++];
    for (; i + 1 < n; i += 2) {
        *even++ = input[i];
        *odd++ = input[i + 1];
    }
    if (i < n) *even = input[i];
}

// y[m] = even[m] / 2 + sum over k of side[k] x (odd[m - 1 - k] + odd[m + k]), where odd[m]
// is input frame 2m + 1; four output frames at a time.
void HalfbandDecimator::convolve(const Channel& channel, std::size_t count, float* out) const {
    using util::f32x4;
    const std::size_t side = side_.size();
    const float* even = channel.even.data();
    const float* odd = channel.odd.data() + side;  // odd[0] is input frame 2m + 1
    std::size_t t = 0;
#if TONVERA_RESAMPLE_WIDE
    if (wide_) t = convolve_wide(channel, count, out);
#endif
    for (; t + 4 <= count; t += 4) {
        f32x4 sum = util::splat(0.5f) * util::load4(even + t);
        const float* at = odd + t;
        for (std::size_t k = 0; k < side; ++k) {
            sum += util::splat(side_[k]) * (util::load4(at - 1 - k) + util::load4(at + k));
        }
        util::store4(out + t, sum);
    }
    for (; t < count; ++t) {
        const float* at = odd + t;
        float sum = 0.5f * even[t];
        for (std::size_t k = 0; k < side; ++k) sum += side_[k] * (*(at - 1 - k) + at[k]);
        out[t] = sum;
    }
}

#if TONVERA_RESAMPLE_WIDE
// Sixteen output frames at a time in two sums, as an addition waits for the one before it.
std::size_t HalfbandDecimator::convolve_wide(const Channel& channel, std::size_t count,
                                             float* out) const {
    const std::size_t side = side_.size();
    const float* even = channel.even.data();
    const float* odd = channel.odd.data() + side;
    std::size_t t = 0;
    for (; t + 16 <= count; t += 16) {
        const float* at = odd + t;
        const __m256 half = _mm256_set1_ps(0.5f);
        __m256 a = _mm256_mul_ps(half, _mm256_loadu_ps(even + t));
        __m256 b = _mm256_mul_ps(half, _mm256_loadu_ps(even + t + 8));
        for (std::size_t k = 0; k < side; ++k) {
            const __m256 tap = _mm256_set1_ps(side_[k]);
            a = _mm256_fmadd_ps(
                tap, _mm256_add_ps(_mm256_loadu_ps(at - 1 - k), _mm256_loadu_ps(at + k)), a);
            b = _mm256_fmadd_ps(
                tap, _mm256_add_ps(_mm256_loadu_ps(at + 7 - k), _mm256_loadu_ps(at + 8 + k)), b);
        }
        _mm256_storeu_ps(out + t, a);
        _mm256_storeu_ps(out + t + 8, b);
    }
    return t;
}
#endif

void HalfbandDecimator::drop_front(std::vector<float>& samples, std::size_t held, std::size_t n) {
    std::copy(samples.begin() + static_cast<std::ptrdiff_t>(n),
              samples.begin() + static_cast<std::ptrdiff_t>(held), samples.begin());
}

// --- Doubling ----------------------------------------------------------------------------

HalfbandInterpolator::HalfbandInterpolator(double rate, double keep_hz, double attenuation,
                                           std::size_t max_input)
    // The images of the kept band lie from rate - keep_hz up: at twice the rate, a
    // half-band filter passing keep_hz stops them.
    : side_(halfband_side(2.0 * rate, keep_hz, attenuation)), wide_(wide_kernels()) {
    for (float& tap : side_) tap *= 2.0f;
    // Silence before the stream, for the taps of the first new frames, and as much again:
    // the output runs behind by the filter's lookahead and keeps up with twice the input
    // from the first call (see PolyphaseStage).
    held_ = 2 * side_.size() - 1;
    left_.assign(2 * side_.size() + max_input, 0.0f);
    right_.assign(2 * side_.size() + max_input, 0.0f);
}

std::size_t HalfbandInterpolator::output_frames(std::size_t n) const {
    // The new frame after input frame m needs input frames m + 1 - side .. m + side, and the
    // first one held is the next such frame's m + 1 - side.
    const std::size_t span = 2 * side_.size();
    return held_ + n >= span ? 2 * (held_ + n - span + 1) : 0;
}

std::size_t HalfbandInterpolator::process(const float* left, const float* right, std::size_t n,
                                          float* out_left, float* out_right) {
    const std::size_t pairs = output_frames(n) / 2;
    std::copy(left, left + n, left_.begin() + static_cast<std::ptrdiff_t>(held_));
    std::copy(right, right + n, right_.begin() + static_cast<std::ptrdiff_t>(held_));
    held_ += n;
    convolve(left_.data(), pairs, out_left);
    convolve(right_.data(), pairs, out_right);
    // Drop what no later frame reaches.
    for (std::vector<float>* channel : {&left_, &right_}) {
        std::copy(channel->begin() + static_cast<std::ptrdiff_t>(pairs),
                  channel->begin() + static_cast<std::ptrdiff_t>(held_), channel->begin());
    }
    held_ -= pairs;
    return 2 * pairs;
}

// For each input frame m: the frame itself, then the new frame after it,
// sum over k of side[k] x (x[m - k] + x[m + 1 + k]); four input frames at a time.
void HalfbandInterpolator::convolve(const float* input, std::size_t pairs, float* out) const {
    using util::f32x4;
    const std::size_t side = side_.size();
    const float* x = input + side - 1;  // x[0] is the next input frame to pass on
    std::size_t t = 0;
#if TONVERA_RESAMPLE_WIDE
    if (wide_) t = convolve_wide(input, pairs, out);
#endif
    for (; t + 4 <= pairs; t += 4) {
        const float* at = x + t;
        f32x4 sum = util::splat(0.0f);
        for (std::size_t k = 0; k < side; ++k) {
            sum += util::splat(side_[k]) * (util::load4(at - k) + util::load4(at + 1 + k));
        }
        const f32x4 kept = util::load4(at);
        util::store4(out + 2 * t, __builtin_shufflevector(kept, sum, 0, 4, 1, 5));
        util::store4(out + 2 * t + 4, __builtin_shufflevector(kept, sum, 2, 6, 3, 7));
    }
    for (; t < pairs; ++t) {
        const float* at = x + t;
        float sum = 0.0f;
        for (std::size_t k = 0; k < side; ++k) sum += side_[k] * (*(at - k) + at[1 + k]);
        out[2 * t] = at[0];
        out[2 * t + 1] = sum;
    }
}

#if TONVERA_RESAMPLE_WIDE
// Sixteen input frames at a time in two sums; each eight new frames are woven in between
// their input frames across the two 128-bit halves.
std::size_t HalfbandInterpolator::convolve_wide(const float* input, std::size_t pairs,
                                                float* out) const {
    const std::size_t side = side_.size();
    const float* x = input + side - 1;
    const auto weave = [](float* to, __m256 kept, __m256 made) TONVERA_WIDE_LAMBDA {
        const __m256 low = _mm256_unpacklo_ps(kept, made);   // k0 m0 k1 m1 | k4 m4 k5 m5
        const __m256 high = _mm256_unpackhi_ps(kept, made);  // k2 m2 k3 m3 | k6 m6 k7 m7
        _mm256_storeu_ps(to, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(to + 8, _mm256_permute2f128_ps(low, high, 0x31));
    };
    std::size_t t = 0;
    for (; t + 16 <= pairs; t += 16) {
        const float* at = x + t;
        __m256 a = _mm256_setzero_ps();
        __m256 b = _mm256_setzero_ps();
        for (std::size_t k = 0; k < side; ++k) {
            const __m256 tap = _mm256_set1_ps(side_[k]);
            a = _mm256_fmadd_ps(
                tap, _mm256_add_ps(_mm256_loadu_ps(at - k), _mm256_loadu_ps(at + 1 + k)), a);
            b = _mm256_fmadd_ps(
                tap, _mm256_add_ps(_mm256_loadu_ps(at + 8 - k), _mm256_loadu_ps(at + 9 + k)), b);
        }
        weave(out + 2 * t, _mm256_loadu_ps(at), a);
        weave(out + 2 * t + 16, _mm256_loadu_ps(at + 8), b);
    }
    return t;
}
#endif

}  // namespace tonvera::resample
