#include "plugin/capture/ring.hpp"

#include "util/saturate.hpp"
#include "util/simd.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <limits>
#include <new>

namespace tonvera {

namespace {

// Positions live in [0, 2 x capacity); every distance below is at most capacity, so one
// subtraction brings a sum back into range and no division is needed.
std::uint64_t distance(std::uint64_t from, std::uint64_t to, std::uint64_t capacity) noexcept {
    return to >= from ? to - from : to + 2 * capacity - from;
}

std::uint64_t advance(std::uint64_t position, std::uint64_t n, std::uint64_t capacity) noexcept {
    const std::uint64_t next = position + n;
    return next >= 2 * capacity ? next - 2 * capacity : next;
}

std::uint64_t slot_index(std::uint64_t position, std::uint64_t capacity) noexcept {
    return position < capacity ? position : position - capacity;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// Largest absolute sample of both channels (equally long), NaN samples passed over; an
// infinity counts as the largest. Four independent vector maxima hide the latency of each,
// and a NaN never wins a comparison, so it never replaces what a lane holds.
float largest_magnitude(std::span<const float> left, std::span<const float> right) noexcept {
    using util::f32x4;
    using util::magnitude;
    using util::max_or_second;
    const float* l = left.data();
    const float* r = right.data();
    const std::size_t n = left.size();
    f32x4 a0 = util::splat(0.0f), a1 = a0, a2 = a0, a3 = a0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        a0 = max_or_second(magnitude(util::load4(l + i)), a0);
        a1 = max_or_second(magnitude(util::load4(l + i + 4)), a1);
        a2 = max_or_second(magnitude(util::load4(r + i)), a2);
        a3 = max_or_second(magnitude(util::load4(r + i + 4)), a3);
    }
    for (; i + 4 <= n; i += 4) {
        a0 = max_or_second(magnitude(util::load4(l + i)), a0);
        a2 = max_or_second(magnitude(util::load4(r + i)), a2);
    }
    float largest = util::max_lane(max_or_second(max_or_second(a1, a0), max_or_second(a3, a2)));
    for (; i < n; ++i) {
        largest = std::max({largest, std::abs(l[i]), std::abs(r[i])});
    }
    return largest;
}

// Writes n frames, each sample times k, interleaved from `out` on; returns the largest
// magnitude among the samples read (as largest_magnitude), so that a block the ring takes
// whole is read only once.
float interleave_scaled(const float* left, const float* right, std::size_t n, float k,
                        float* out) noexcept {
    using util::f32x4;
    const f32x4 scale = util::splat(k);
    f32x4 a0 = util::splat(0.0f), a1 = a0;
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const f32x4 l = util::load4(left + j);
        const f32x4 r = util::load4(right + j);
        a0 = util::max_or_second(util::magnitude(l), a0);
        a1 = util::max_or_second(util::magnitude(r), a1);
        const f32x4 lk = l * scale;
        const f32x4 rk = r * scale;
        util::store4(out + 2 * j, __builtin_shufflevector(lk, rk, 0, 4, 1, 5));
        util::store4(out + 2 * j + 4, __builtin_shufflevector(lk, rk, 2, 6, 3, 7));
    }
    float largest = util::max_lane(util::max_or_second(a1, a0));
    for (; j < n; ++j) {
        largest = std::max({largest, std::abs(left[j]), std::abs(right[j])});
        out[2 * j] = left[j] * k;
        out[2 * j + 1] = right[j] * k;
    }
    return largest;
}

}  // namespace

void CaptureRing::free(CaptureRing* ring) noexcept {
    free_slots(ring->slots);
    delete ring;
}

void CaptureRing::free_slots(float* slots) noexcept { delete[] slots; }

std::string_view text(RingChunkError error) {
    switch (error) {
        case RingChunkError::TooFewSlots: return "TooFewSlots";
    }
    return "TooFewSlots";
}

namespace capture {

std::pair<CaptureWriter, CaptureReader> channel(std::uint64_t frames,
                                                std::shared_ptr<CaptureShared> shared) noexcept {
    if (frames > std::numeric_limits<std::size_t>::max() / 8) std::terminate();
    const std::uint64_t capacity = 2 * frames;
    // Default-initialised on purpose: four seconds of zeros would cost a page-in of the whole
    // storage, and the reader only ever sees committed slots.
    float* slots = new (std::nothrow) float[capacity];
    if (slots == nullptr) std::terminate();
    auto* ring = new (std::nothrow) CaptureRing;
    if (ring == nullptr) {
        CaptureRing::free_slots(slots);
        std::terminate();
    }
    ring->slots = slots;
    ring->capacity = capacity;
    return {CaptureWriter(ring, std::move(shared)), CaptureReader(ring)};
}

void release_half(CaptureRing* ring) noexcept {
    // acq_rel: the half that frees sees every access the other half made before letting go.
    const std::uint8_t previous = ring->closed.fetch_or(0x80, std::memory_order_acq_rel);
    if ((previous & 0x80) != 0) CaptureRing::free(ring);
}

}  // namespace capture

// --- Writer ------------------------------------------------------------------------------

CaptureWriter::CaptureWriter(CaptureWriter&& other) noexcept
    : rate(other.rate),
      gain(other.gain),
      target_gain(other.target_gain),
      gain_step(other.gain_step),
      ring_(std::exchange(other.ring_, nullptr)),
      cached_head_(other.cached_head_),
      tail_(other.tail_),
      shared_(std::move(other.shared_)),
      fade_(other.fade_),
      was_bypassed_(other.was_bypassed_),
      tail_frames_(other.tail_frames_) {}

CaptureWriter& CaptureWriter::operator=(CaptureWriter&& other) noexcept {
    if (this != &other) {
        if (ring_ != nullptr) capture::release_half(ring_);
        rate = other.rate;
        gain = other.gain;
        target_gain = other.target_gain;
        gain_step = other.gain_step;
        ring_ = std::exchange(other.ring_, nullptr);
        cached_head_ = other.cached_head_;
        tail_ = other.tail_;
        shared_ = std::move(other.shared_);
        fade_ = other.fade_;
        was_bypassed_ = other.was_bypassed_;
        tail_frames_ = other.tail_frames_;
    }
    return *this;
}

CaptureWriter::~CaptureWriter() {
    if (ring_ != nullptr) capture::release_half(ring_);
}

void CaptureWriter::push(std::span<const float> left, std::span<const float> right,
                         bool bypassed) noexcept {
    const std::uint64_t count = std::min(left.size(), right.size());
    left = left.first(count);
    right = right.first(count);

    if (bypassed && !was_bypassed_) {
        tail_frames_ =
            util::saturating_round<std::uint64_t>(static_cast<double>(rate) * capture::MUTE_TAIL_S);
    } else if (!bypassed) {
        tail_frames_ = 0;
    }
    was_bypassed_ = bypassed;

    // The meter moves whether or not a stream is live.
    float level = capture_block(left, right, bypassed) * target_gain;
    if (!(level <= capture::PEAK_CAP)) level = capture::PEAK_CAP;  // NaN included
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(level);
    std::uint32_t stored = shared_->peak.load(std::memory_order_relaxed);
    while (bits > stored &&
           !shared_->peak.compare_exchange_weak(stored, bits, std::memory_order_relaxed)) {
    }
}

float CaptureWriter::capture_block(std::span<const float> left, std::span<const float> right,
                                   bool bypassed) noexcept {
    const std::uint64_t count = left.size();
    if (!shared_->streaming.load(std::memory_order_acquire)) {
        fade_ = bypassed ? 0.0f : 1.0f;
        tail_frames_ = 0;
        gain = target_gain;
        return largest_magnitude(left, right);
    }

    // 1000 / (rate x 10) rather than 1 / (rate x FADE_S): 0.01 has no exact float, and at some
    // rates the rounding of that product moves the fade's end by a frame.
    const float step = 1000.0f / (rate * 10.0f);
    std::uint64_t frames = count;  // frames written by this block
    std::uint64_t tail_used = count;
    if (bypassed) {
        const auto fade_frames = util::saturating_cast<std::uint64_t>(std::ceil(fade_ / step));
        frames = std::min(count, saturating_add(fade_frames, tail_frames_));
        tail_used = frames > fade_frames ? frames - fade_frames : 0;
    }
    if (frames == 0) return largest_magnitude(left, right);

    const std::uint64_t capacity = ring_->capacity;
    const std::uint64_t needed = 2 * frames;
    if (capacity - distance(cached_head_, tail_, capacity) < needed) {
        cached_head_ = ring_->head.load(std::memory_order_acquire);
        if (capacity - distance(cached_head_, tail_, capacity) < needed) {
            // Dropped whole, state untouched: the reader never sees half a block.
            shared_->dropped_frames.fetch_add(count, std::memory_order_relaxed);
            return largest_magnitude(left, right);
        }
    }

    const float largest = write_frames(left, right, frames, bypassed, step);
    tail_ = advance(tail_, needed, capacity);
    ring_->tail.store(tail_, std::memory_order_release);
    tail_frames_ = tail_frames_ > tail_used ? tail_frames_ - tail_used : 0;
    return largest;
}

float CaptureWriter::write_frames(std::span<const float> left, std::span<const float> right,
                                  std::uint64_t frames, bool bypassed, float step) noexcept {
    const std::uint64_t capacity = ring_->capacity;
    const std::uint64_t start = slot_index(tail_, capacity);
    // Positions and the capacity are even, so a frame never straddles the end.
    const std::uint64_t before_end = std::min(frames, (capacity - start) / 2);

    if (!bypassed && fade_ >= 1.0f && gain == target_gain) {
        // Steady state, the usual case: the per-frame updates below would leave fade and gain
        // as they are, and the whole block is written, so this pass is also the peak scan.
        const float* l = left.data();
        const float* r = right.data();
        return std::max(interleave_scaled(l, r, before_end, gain, ring_->slots + start),
                        interleave_scaled(l + before_end, r + before_end, frames - before_end, gain,
                                          ring_->slots));
    }

    const auto write = [&](float* out, std::size_t from, std::size_t n) noexcept {
        for (std::size_t j = 0; j < n; ++j) {
            // Written so that a NaN step settles at the bound instead of spreading.
            if (bypassed) {
                const float next = fade_ - step;
                fade_ = next > 0.0f ? next : 0.0f;
            } else {
                const float next = fade_ + step;
                fade_ = next < 1.0f ? next : 1.0f;
            }
            if (gain < target_gain) {
                const float next = gain + gain_step;
                gain = next < target_gain ? next : target_gain;
            } else if (gain > target_gain) {
                const float next = gain - gain_step;
                gain = next > target_gain ? next : target_gain;
            }
            const float k = fade_ * gain;
            out[2 * j] = left[from + j] * k;
            out[2 * j + 1] = right[from + j] * k;
        }
    };
    write(ring_->slots + start, 0, before_end);
    write(ring_->slots, before_end, frames - before_end);
    return largest_magnitude(left, right);
}

// --- Reader ------------------------------------------------------------------------------

CaptureReader::CaptureReader(CaptureReader&& other) noexcept
    : ring_(std::exchange(other.ring_, nullptr)),
      head_(other.head_),
      cached_tail_(other.cached_tail_) {}

CaptureReader& CaptureReader::operator=(CaptureReader&& other) noexcept {
    if (this != &other) {
        if (ring_ != nullptr) capture::release_half(ring_);
        ring_ = std::exchange(other.ring_, nullptr);
        head_ = other.head_;
        cached_tail_ = other.cached_tail_;
    }
    return *this;
}

CaptureReader::~CaptureReader() {
    if (ring_ != nullptr) capture::release_half(ring_);
}

std::uint64_t CaptureReader::readable() noexcept {
    cached_tail_ = ring_->tail.load(std::memory_order_acquire);
    return distance(head_, cached_tail_, ring_->capacity);
}

std::expected<ReadChunk, RingChunkError> CaptureReader::read_chunk(std::uint64_t n) noexcept {
    const std::uint64_t capacity = ring_->capacity;
    if (distance(head_, cached_tail_, capacity) < n) {
        cached_tail_ = ring_->tail.load(std::memory_order_acquire);
        if (distance(head_, cached_tail_, capacity) < n) {
            return std::unexpected(RingChunkError::TooFewSlots);
        }
    }
    const std::uint64_t start = slot_index(head_, capacity);
    const std::uint64_t first = std::min(n, capacity - start);
    return ReadChunk(*this, n, {ring_->slots + start, first}, {ring_->slots, n - first});
}

void ReadChunk::commit() noexcept {
    if (n_ == 0) return;
    CaptureReader& reader = *reader_;
    reader.head_ = advance(reader.head_, n_, reader.ring_->capacity);
    reader.ring_->head.store(reader.head_, std::memory_order_release);
    n_ = 0;
    first_ = {};
    second_ = {};
}

}  // namespace tonvera
