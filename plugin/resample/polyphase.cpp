#include "plugin/resample/polyphase.hpp"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>
#include <numeric>
#include <utility>

#include "plugin/resample/kaiser.hpp"
#include "util/check.hpp"
#include "util/simd.hpp"

namespace tonvera::resample {

namespace {

// Rows are padded with zeros to a multiple of this many taps (so that a folded half row is a
// multiple of four).
constexpr std::size_t TAP_BLOCK = 8;

constexpr std::size_t round_up(std::size_t n, std::size_t multiple) {
    return (n + multiple - 1) / multiple * multiple;
}

// Both channels' dot products with a row of n taps (a multiple of 4), taken four at a time:
// taps(k) gives taps k to k + 3, and left(k) and right(k) the input they weigh. Eight
// independent sums, as an addition waits for the one before it in the same sum.
template <class Taps, class Input>
inline void dot(Taps taps, Input left, Input right, std::size_t n, float& out_left,
                float& out_right) {
    using util::f32x4;
    f32x4 l0 = util::splat(0.0f), l1 = l0, l2 = l0, l3 = l0, r0 = l0, r1 = l0, r2 = l0, r3 = l0;
    std::size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const f32x4 t0 = taps(k);
        const f32x4 t1 = taps(k + 4);
        const f32x4 t2 = taps(k + 8);
        const f32x4 t3 = taps(k + 12);
        l0 += left(k) * t0;
        r0 += right(k) * t0;
        l1 += left(k + 4) * t1;
        r1 += right(k + 4) * t1;
        l2 += left(k + 8) * t2;
        r2 += right(k + 8) * t2;
        l3 += left(k + 12) * t3;
        r3 += right(k + 12) * t3;
    }
    for (; k < n; k += 4) {
        const f32x4 t = taps(k);
        l0 += left(k) * t;
        r0 += right(k) * t;
    }
    out_left = util::sum_lanes((l0 + l1) + (l2 + l3));
    out_right = util::sum_lanes((r0 + r1) + (r2 + r3));
}

// The input as it is, for a row of taps.
auto forwards(const float* input) {
    return [input](std::size_t k) { return util::load4(input + k); };
}

// The input and its mirror image about the centre of a symmetric row, for the first half of
// its taps: `back` holds the input in reverse, from the frame that mirrors the first tap.
// Half the multiplications of the whole row.
auto folded(const float* input, const float* back) {
    return [input, back](std::size_t k) { return util::load4(input + k) + util::load4(back + k); };
}

// The design of a table: everything its rows follow from.
struct TableKey {
    std::uint64_t input_rate;
    std::uint64_t input_divisor;
    std::uint64_t output_rate;
    double pass;
    double stop;
    double attenuation;
    friend bool operator==(const TableKey&, const TableKey&) = default;
};

// Tables already built, most recently used last. A large table (a thousand rows) takes a
// millisecond or two to build, which a host's change of rate would otherwise cost the
// streaming thread every time; hosts tend to come back to a rate they used before, as does
// a new stream after a reconnection. A handful of tables of at most a few hundred kilobytes
// each is all that is kept.
class TableCache {
public:
    static constexpr std::size_t KEPT = 8;

    template <class Build>
    std::shared_ptr<const std::vector<float>> get(const TableKey& key, Build build) {
        {
            const std::lock_guard lock(mutex_);
            if (auto found = take(key)) return found;
        }
        // Built outside the lock: two threads that want the same new table build it twice
        // rather than one waiting for the other.
        auto table = std::make_shared<const std::vector<float>>(build());
        designed_.fetch_add(1, std::memory_order_relaxed);
        const std::lock_guard lock(mutex_);
        if (auto found = take(key)) return found;
        if (entries_.size() == KEPT) entries_.erase(entries_.begin());
        entries_.emplace_back(key, table);
        return table;
    }

    std::uint64_t designed() const { return designed_.load(std::memory_order_relaxed); }

private:
    // The entry for key, moved to the back; none when there is none.
    std::shared_ptr<const std::vector<float>> take(const TableKey& key) {
        const auto found = std::find_if(entries_.begin(), entries_.end(),
                                        [&key](const auto& entry) { return entry.first == key; });
        if (found == entries_.end()) return nullptr;
        std::rotate(found, found + 1, entries_.end());
        return entries_.back().second;
    }

    std::mutex mutex_;
    std::atomic<std::uint64_t> designed_{0};
    std::vector<std::pair<TableKey, std::shared_ptr<const std::vector<float>>>> entries_;
};

TableCache& table_cache() {
    static TableCache cache;
    return cache;
}

}  // namespace

std::uint64_t PolyphaseStage::tables_designed() { return table_cache().designed(); }

PolyphaseStage::Kernel PolyphaseStage::kernel_for(std::uint64_t input_rate,
                                                  std::uint64_t input_divisor,
                                                  std::uint64_t output_rate) {
    const std::uint64_t out = output_rate * input_divisor;
    const std::uint64_t ratio_out = out / std::gcd(input_rate, out);
    if (ratio_out > MAX_EXACT_PHASES) return Kernel::Interpolated;
    return ratio_out <= 2 ? Kernel::Folded : Kernel::Exact;
}

PolyphaseStage::PolyphaseStage(std::uint64_t input_rate, std::uint64_t input_divisor,
                               std::uint64_t output_rate, Band band, std::size_t max_input) {
    const std::uint64_t out = output_rate * input_divisor;
    const std::uint64_t g = std::gcd(input_rate, out);
    ratio_in_ = input_rate / g;
    ratio_out_ = out / g;
    step_whole_ = ratio_in_ / ratio_out_;
    step_rest_ = ratio_in_ % ratio_out_;

    kernel_ = kernel_for(input_rate, input_divisor, output_rate);
    wide_ = wide_kernels() && kernel_ != Kernel::Folded;
    const bool interpolated = kernel_ == Kernel::Interpolated;
    rows_ = interpolated ? INTERPOLATED_PHASES : ratio_out_;
    row_step_ = step_rest_ * rows_ / ratio_out_;
    row_rest_ = step_rest_ * rows_ % ratio_out_;

    // The band in cycles per input frame.
    const double rate = static_cast<double>(input_rate) / static_cast<double>(input_divisor);
    const double width = (band.stop - band.pass) / rate;
    const double cutoff = (band.stop + band.pass) / 2.0 / rate;
    const double length = std::ceil(kaiser_length(band.attenuation, width));
    taps_ = round_up(static_cast<std::size_t>(length), TAP_BLOCK);
    row_stride_ = kernel_ == Kernel::Folded ? taps_ / 2 : taps_;
    // Only whole and half positions in folded rows, whose rows are symmetric: about tap
    // K - 1 at a whole one, about K - 1/2 at a half one.
    mirror_[0] = taps_ - 2;
    mirror_[1] = taps_ - 1;

    const TableKey key{input_rate, input_divisor, output_rate,
                       band.pass,  band.stop,     band.attenuation};
    table_ = table_cache().get(key, [&] {
        const double half = static_cast<double>(taps_ / 2);
        const KaiserLowpass filter = kaiser_lowpass(band.attenuation, cutoff, half);
        // Row r holds the taps for an output frame r / rows_ of an input frame past a whole
        // frame i: tap j weighs input frame i - taps_ / 2 + 1 + j. Each row is scaled to a
        // gain of exactly 1 at 0 Hz, so that no position adds a ripple of its own.
        // Interpolated rows end with the row of the next whole position, which the last
        // positions mix in.
        const std::uint64_t designed = rows_ + (interpolated ? 1 : 0);
        std::vector<double> rows(designed * taps_);
        // The filter is symmetric: row rows_ - r is row r backwards, so only the first half
        // of the rows is designed.
        for (std::uint64_t r = 0; r < designed; ++r) {
            double* row = rows.data() + r * taps_;
            if (r > 0 && 2 * r > rows_) {
                const double* mirror = rows.data() + (rows_ - r) * taps_;
                std::reverse_copy(mirror, mirror + taps_, row);
                continue;
            }
            const double frac = static_cast<double>(r) / static_cast<double>(rows_);
            filter.fill(frac + half - 1.0, taps_, row);
            double sum = 0.0;
            for (std::size_t j = 0; j < taps_; ++j) sum += row[j];
            for (std::size_t j = 0; j < taps_; ++j) row[j] /= sum;
        }
        std::vector<float> table(designed * row_stride_);
        for (std::uint64_t r = 0; r < designed; ++r) {
            const double* row = rows.data() + r * taps_;
            float* kept = table.data() + r * row_stride_;
            if (kernel_ == Kernel::Folded) {
                // At a whole position the centre tap K - 1 is its own mirror image, so it is
                // halved (and the last tap is 0).
                const std::size_t half_taps = taps_ / 2;
                for (std::size_t j = 0; j < half_taps; ++j) kept[j] = static_cast<float>(row[j]);
                if (r == 0) kept[half_taps - 1] = static_cast<float>(row[half_taps - 1] / 2.0);
                continue;
            }
            for (std::size_t j = 0; j < taps_; ++j) kept[j] = static_cast<float>(row[j]);
        }
        return table;
    });

    // Silence before the stream, as long as the whole filter: the first output frame stands
    // for the time half a filter before the stream starts, so that the output runs that much
    // behind and keeps up with the ratio from the first call (any input in, its whole share
    // out, which the 20 ms packets after it are made of).
    held_ = taps_ - 1;
    left_.assign(taps_ + max_input, 0.0f);
    right_.assign(taps_ + max_input, 0.0f);
    if (kernel_ == Kernel::Folded) {
        left_back_.assign(taps_ + max_input, 0.0f);
        right_back_.assign(taps_ + max_input, 0.0f);
    }
}

std::size_t PolyphaseStage::output_frames(std::size_t n) const {
    // Frame t after the next one starts its taps at first_tap_ + (phase_ + t x M) / L (whole
    // frames), and all taps_ of them must be held.
    const std::size_t held = held_ + n;
    if (held < first_tap_ + taps_) return 0;
    const std::uint64_t whole = held - first_tap_ - taps_;
    return static_cast<std::size_t>(((whole + 1) * ratio_out_ - phase_ + ratio_in_ - 1) /
                                    ratio_in_);
}

std::size_t PolyphaseStage::process(const float* left, const float* right, std::size_t n,
                                    float* out_left, float* out_right, std::size_t stride) {
    if (!TONVERA_CHECK(held_ + n <= left_.size(), "more input than the stage holds")) return 0;
    const std::size_t count = output_frames(n);
    std::copy(left, left + n, left_.begin() + static_cast<std::ptrdiff_t>(held_));
    std::copy(right, right + n, right_.begin() + static_cast<std::ptrdiff_t>(held_));
    held_ += n;
#if TONVERA_RESAMPLE_WIDE
    if (wide_) {
        if (kernel_ == Kernel::Exact) {
            convolve_wide<Kernel::Exact>(count, out_left, out_right, stride);
        } else {
            convolve_wide<Kernel::Interpolated>(count, out_left, out_right, stride);
        }
    }
#endif
    if (!wide_) {
        convolve_narrow(count, out_left, out_right, stride);
    }
    // Drop what no later frame reaches.
    const auto first = static_cast<std::ptrdiff_t>(first_tap_);
    const auto end = static_cast<std::ptrdiff_t>(held_);
    std::copy(left_.begin() + first, left_.begin() + end, left_.begin());
    std::copy(right_.begin() + first, right_.begin() + end, right_.begin());
    held_ -= first_tap_;
    first_tap_ = 0;
    return count;
}

void PolyphaseStage::convolve_narrow(std::size_t count, float* out_left, float* out_right,
                                     std::size_t stride) {
    switch (kernel_) {
        case Kernel::Exact: convolve<Kernel::Exact>(count, out_left, out_right, stride); break;
        case Kernel::Folded:
            // The history backwards, so that a row's mirrored half reads it forwards.
            std::reverse_copy(left_.begin(), left_.begin() + static_cast<std::ptrdiff_t>(held_),
                              left_back_.begin());
            std::reverse_copy(right_.begin(), right_.begin() + static_cast<std::ptrdiff_t>(held_),
                              right_back_.begin());
            convolve<Kernel::Folded>(count, out_left, out_right, stride);
            break;
        case Kernel::Interpolated:
            convolve<Kernel::Interpolated>(count, out_left, out_right, stride);
            break;
    }
}

template <PolyphaseStage::Kernel K>
void PolyphaseStage::convolve(std::size_t count, float* out_left, float* out_right,
                              std::size_t stride) {
    const float* const table = table_->data();
    const float to_fraction = 1.0f / static_cast<float>(ratio_out_);
    for (std::size_t t = 0; t < count; ++t) {
        const float* row = table + row_ * row_stride_;
        const float* left = left_.data() + first_tap_;
        const float* right = right_.data() + first_tap_;
        float& to_left = out_left[stride * t];
        float& to_right = out_right[stride * t];
        if constexpr (K == Kernel::Interpolated) {
            // The taps of this row and the next, mixed in the output frame's proportion.
            const util::f32x4 frac = util::splat(static_cast<float>(row_frac_) * to_fraction);
            const float* next = row + taps_;
            const auto taps = [row, next, frac](std::size_t k) {
                const util::f32x4 here = util::load4(row + k);
                return here + frac * (util::load4(next + k) - here);
            };
            dot(taps, forwards(left), forwards(right), taps_, to_left, to_right);
        } else if constexpr (K == Kernel::Folded) {
            // Input frame first_tap_ + mirror_ - j, read backwards, pairs with tap j.
            const std::size_t back = held_ - 1 - first_tap_ - mirror_[row_];
            dot(forwards(row), folded(left, left_back_.data() + back),
                folded(right, right_back_.data() + back), taps_ / 2, to_left, to_right);
        } else {
            dot(forwards(row), forwards(left), forwards(right), taps_, to_left, to_right);
        }

        advance();
    }
}

#if TONVERA_RESAMPLE_WIDE
// As convolve(), eight taps at a time with fused multiply-adds, four sums per channel.
template <PolyphaseStage::Kernel K>
void PolyphaseStage::convolve_wide(std::size_t count, float* out_left, float* out_right,
                                   std::size_t stride) {
    const float* const table = table_->data();
    const float to_fraction = 1.0f / static_cast<float>(ratio_out_);
    const std::size_t n = taps_;
    for (std::size_t t = 0; t < count; ++t) {
        const float* row = table + row_ * row_stride_;
        const float* next = row + taps_;  // interpolated rows: the next row
        const float* left = left_.data() + first_tap_;
        const float* right = right_.data() + first_tap_;
        const __m256 frac = _mm256_set1_ps(static_cast<float>(row_frac_) * to_fraction);
        const auto taps = [&](std::size_t k) TONVERA_WIDE_LAMBDA {
            if constexpr (K == Kernel::Interpolated) {
                const __m256 here = _mm256_loadu_ps(row + k);
                return _mm256_fmadd_ps(frac, _mm256_sub_ps(_mm256_loadu_ps(next + k), here), here);
            } else {
                return _mm256_loadu_ps(row + k);
            }
        };
        __m256 l0 = _mm256_setzero_ps(), l1 = l0, l2 = l0, l3 = l0;
        __m256 r0 = l0, r1 = l0, r2 = l0, r3 = l0;
        std::size_t k = 0;
        for (; k + 32 <= n; k += 32) {
            const __m256 t0 = taps(k), t1 = taps(k + 8), t2 = taps(k + 16), t3 = taps(k + 24);
            l0 = _mm256_fmadd_ps(_mm256_loadu_ps(left + k), t0, l0);
            r0 = _mm256_fmadd_ps(_mm256_loadu_ps(right + k), t0, r0);
            l1 = _mm256_fmadd_ps(_mm256_loadu_ps(left + k + 8), t1, l1);
            r1 = _mm256_fmadd_ps(_mm256_loadu_ps(right + k + 8), t1, r1);
            l2 = _mm256_fmadd_ps(_mm256_loadu_ps(left + k + 16), t2, l2);
            r2 = _mm256_fmadd_ps(_mm256_loadu_ps(right + k + 16), t2, r2);
            l3 = _mm256_fmadd_ps(_mm256_loadu_ps(left + k + 24), t3, l3);
            r3 = _mm256_fmadd_ps(_mm256_loadu_ps(right + k + 24), t3, r3);
        }
        for (; k < n; k += 8) {
            const __m256 t0 = taps(k);
            l0 = _mm256_fmadd_ps(_mm256_loadu_ps(left + k), t0, l0);
            r0 = _mm256_fmadd_ps(_mm256_loadu_ps(right + k), t0, r0);
        }
        out_left[stride * t] =
            sum_lanes8(_mm256_add_ps(_mm256_add_ps(l0, l1), _mm256_add_ps(l2, l3)));
        out_right[stride * t] =
            sum_lanes8(_mm256_add_ps(_mm256_add_ps(r0, r1), _mm256_add_ps(r2, r3)));
        advance();
    }
}
#endif

}  // namespace tonvera::resample
