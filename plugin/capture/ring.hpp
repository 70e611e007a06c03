// The capture ring: a single-producer, single-consumer ring of interleaved stereo floats that
// carries the track's audio from the host's audio thread (CaptureWriter) to the streaming
// thread (CaptureReader) without locks or allocation. Whichever half is released second
// frees the ring.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

namespace tonvera {

namespace capture {

// Four seconds at 48 kHz.
inline constexpr std::uint64_t CAPTURE_FRAMES = 192000;
// Length of the bypass fade and of the send-gain ramp.
inline constexpr float FADE_S = 0.01f;
// Silence written after the bypass fade-out, so the far side hears a clean end.
inline constexpr double MUTE_TAIL_S = 0.06;
// Largest level the peak meter takes (+24 dBFS).
inline constexpr float PEAK_CAP = 16.0f;

}  // namespace capture

// Shared by the writer, the streaming side and the editor.
struct CaptureShared {
    // Frames of host blocks that did not fit into the ring.
    std::atomic<std::uint64_t> dropped_frames{0};
    // Bits of a non-negative float: the running maximum of the captured level. Raised by the
    // writer, taken and reset to 0 by the editor.
    std::atomic<std::uint32_t> peak{0};
    // The writer fills the ring only while this is set.
    std::atomic<bool> streaming{false};
};

// The shared control block and storage. Positions run over [0, 2 x capacity) so that a full
// ring and an empty one differ.
struct CaptureRing {
    alignas(128) std::atomic<std::uint64_t> head{0};  // read position, written by the reader
    alignas(128) std::atomic<std::uint64_t> tail{0};  // write position, written by the writer
    alignas(128) float* slots = nullptr;              // never initialised: only committed
                                                      // slots are read
    std::uint64_t capacity = 0;
    std::atomic<std::uint8_t> closed{0};  // 0x80: one half is gone

    // Frees the storage and the control block.
    static void free(CaptureRing* ring) noexcept;
    static void free_slots(float* slots) noexcept;
};

enum class RingChunkError { TooFewSlots };
std::string_view text(RingChunkError error);

class CaptureWriter;
class CaptureReader;

namespace capture {

// A ring of 2 x frames slots and its two halves. Running out of memory ends the process.
std::pair<CaptureWriter, CaptureReader> channel(std::uint64_t frames,
                                                std::shared_ptr<CaptureShared> shared) noexcept;

// Marks one half released; the second call frees the ring.
void release_half(CaptureRing* ring) noexcept;

}  // namespace capture

// The producer half, used only on the audio thread.
class CaptureWriter {
public:
    CaptureWriter(CaptureWriter&& other) noexcept;
    CaptureWriter& operator=(CaptureWriter&& other) noexcept;
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;
    ~CaptureWriter();

    // One host block: updates the peak, and while streaming writes the gained, faded frames
    // (as many as the shorter channel holds). A block that does not fit is dropped whole and
    // counted. No lock, no allocation, no system call.
    void push(std::span<const float> left, std::span<const float> right, bool bypassed) noexcept;

    CaptureShared& shared() const noexcept { return *shared_; }

    // Set by the process step: the host rate in Hz (at least 1), the send gain now, the gain
    // it ramps toward and the per-frame step of that ramp.
    float rate = 48000.0f;
    float gain = 1.0f;
    float target_gain = 1.0f;
    float gain_step = 0.0f;

private:
    friend std::pair<CaptureWriter, CaptureReader> capture::channel(
        std::uint64_t, std::shared_ptr<CaptureShared>) noexcept;
    CaptureWriter(CaptureRing* ring, std::shared_ptr<CaptureShared> shared) noexcept
        : ring_(ring), shared_(std::move(shared)) {}

    // The fade, tail and room rules of one block while streaming, and the write; returns the
    // block's largest magnitude (NaN passed over), whether or not it was written.
    float capture_block(std::span<const float> left, std::span<const float> right,
                        bool bypassed) noexcept;
    // Writes the first `frames` frames; returns the largest magnitude of the whole block.
    float write_frames(std::span<const float> left, std::span<const float> right,
                       std::uint64_t frames, bool bypassed, float step) noexcept;

    CaptureRing* ring_ = nullptr;
    std::uint64_t cached_head_ = 0;  // the reader's position as last seen
    std::uint64_t tail_ = 0;
    std::shared_ptr<CaptureShared> shared_;
    float fade_ = 1.0f;  // bypass fade gain, 0..1
    bool was_bypassed_ = false;
    std::uint64_t tail_frames_ = 0;  // silence still owed after the fade-out
};

class ReadChunk;

// The consumer half, used by one thread at a time.
class CaptureReader {
public:
    CaptureReader(CaptureReader&& other) noexcept;
    CaptureReader& operator=(CaptureReader&& other) noexcept;
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;
    ~CaptureReader();

    // Slots ready to read (two per stereo frame).
    std::uint64_t readable() noexcept;
    // The next n slots, or TooFewSlots when fewer are readable.
    std::expected<ReadChunk, RingChunkError> read_chunk(std::uint64_t n) noexcept;

private:
    friend class ReadChunk;
    friend std::pair<CaptureWriter, CaptureReader> capture::channel(
        std::uint64_t, std::shared_ptr<CaptureShared>) noexcept;
    explicit CaptureReader(CaptureRing* ring) noexcept : ring_(ring) {}

    CaptureRing* ring_ = nullptr;
    std::uint64_t head_ = 0;
    std::uint64_t cached_tail_ = 0;  // the writer's position as last seen
};

// A read view of the next slots: first from the read position up to the end of the storage,
// second from slot 0 for the rest (empty unless the chunk wraps). Valid until committed.
class ReadChunk {
public:
    std::span<const float> first() const noexcept { return first_; }
    std::span<const float> second() const noexcept { return second_; }

    // Gives the slots back to the writer (once; later calls do nothing).
    void commit() noexcept;

private:
    friend class CaptureReader;
    ReadChunk(CaptureReader& reader, std::uint64_t n, std::span<const float> first,
              std::span<const float> second) noexcept
        : reader_(&reader), n_(n), first_(first), second_(second) {}

    CaptureReader* reader_;
    std::uint64_t n_;
    std::span<const float> first_;
    std::span<const float> second_;
};

}  // namespace tonvera
