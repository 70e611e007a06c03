#include "plugin/capture/ring.hpp"

#include "util/saturate.hpp"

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

// Largest absolute sample, NaN samples passed over. Compared as integers: the bits of a
// non-negative float order like its value, and an integer maximum vectorises where a float
// one with NaN rules does not.
float largest_magnitude(std::span<const float> samples, float start) noexcept {
    constexpr std::int32_t INFINITY_BITS = 0x7F800000;  // anything above is NaN
    std::int32_t largest = std::bit_cast<std::int32_t>(start);
    for (const float sample : samples) {
        const std::int32_t magnitude = std::bit_cast<std::int32_t>(sample) & 0x7FFFFFFF;
        const std::int32_t value = magnitude <= INFINITY_BITS ? magnitude : 0;
        largest = value > largest ? value : largest;
    }
    return std::bit_cast<float>(largest);
}

}  // namespace

void CaptureRing::free(CaptureRing* ring) noexcept {
    free_slots(ring->slots);
    delete ring;
}

void CaptureRing::free_slots(float* slots) noexcept { delete[] slots; }

std::string_view text(RingChunkError error) {
    switch (error) {
        case RingChunkError::TooFewSlots:
            return "TooFewSlots";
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

    // The meter moves whether or not a stream is live.
    float level = largest_magnitude(right, largest_magnitude(left, 0.0f)) * target_gain;
    if (!(level <= capture::PEAK_CAP)) level = capture::PEAK_CAP;  // NaN included
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(level);
    std::uint32_t stored = shared_->peak.load(std::memory_order_relaxed);
    while (bits > stored &&
           !shared_->peak.compare_exchange_weak(stored, bits, std::memory_order_relaxed)) {
    }

    if (bypassed && !was_bypassed_) {
        tail_frames_ = util::saturating_round<std::uint64_t>(static_cast<double>(rate) *
                                                             capture::MUTE_TAIL_S);
    } else if (!bypassed) {
        tail_frames_ = 0;
    }
    was_bypassed_ = bypassed;

    if (!shared_->streaming.load(std::memory_order_acquire)) {
        fade_ = bypassed ? 0.0f : 1.0f;
        tail_frames_ = 0;
        gain = target_gain;
        return;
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
    if (frames == 0) return;

    const std::uint64_t capacity = ring_->capacity;
    const std::uint64_t needed = 2 * frames;
    if (capacity - distance(cached_head_, tail_, capacity) < needed) {
        cached_head_ = ring_->head.load(std::memory_order_acquire);
        if (capacity - distance(cached_head_, tail_, capacity) < needed) {
            // Dropped whole, state untouched: the reader never sees half a block.
            shared_->dropped_frames.fetch_add(count, std::memory_order_relaxed);
            return;
        }
    }

    write_frames(left, right, frames, bypassed, step);
    tail_ = advance(tail_, needed, capacity);
    ring_->tail.store(tail_, std::memory_order_release);
    tail_frames_ = tail_frames_ > tail_used ? tail_frames_ - tail_used : 0;
}

void CaptureWriter::write_frames(std::span<const float> left, std::span<const float> right,
                                 std::uint64_t frames, bool bypassed, float step) noexcept {
    const std::uint64_t capacity = ring_->capacity;
    const std::uint64_t start = slot_index(tail_, capacity);
    // Positions and the capacity are even, so a frame never straddles the end.
    const std::uint64_t before_end = std::min(frames, (capacity - start) / 2);

    const auto write = [&](float* out, std::size_t from, std::size_t n) noexcept {
        if (!bypassed && fade_ >= 1.0f && gain == target_gain) {
            // Steady state: the per-frame updates below would leave fade and gain as they are.
            const float k = gain;
            for (std::size_t j = 0; j < n; ++j) {
                out[2 * j] = left[from + j] * k;
                out[2 * j + 1] = right[from + j] * k;
            }
            return;
        }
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
