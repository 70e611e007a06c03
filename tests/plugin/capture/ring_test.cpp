/*
 * Checks the capture ring, the single-producer, single-consumer channel that carries interleaved
 * stereo slots from a writer to a reader. Each test builds a CaptureRig: pushes go through
 * CaptureWriter::push and reads go through CaptureReader::readable, read_chunk and commit, in one
 * thread. The tests cover frame order across wraps, two-slice chunks, full versus empty, dropping
 * whole blocks, the peak the writer meters (gained, NaN-skipping, capped at 16), the gain ramp,
 * and which half frees the ring storage. Capacity is given in frames, while readable() and
 * read_chunk() count slots, two per frame.
 */
#include "plugin/capture/ring.hpp"
#include "tests/plugin/capture/rig.hpp"
#include "tests/support/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tonvera::testing {
namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Consecutive values start, start+1, and so on, so any reordered or lost sample shows up as a
// mismatch.
std::vector<float> ramp_from(float start, std::size_t n) {
    std::vector<float> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = start + static_cast<float>(i);
    return values;
}

// 8 frames make 16 slots. Forty blocks of 3 frames put 240 slots through the ring, and every block
// is drained before the next one, so nothing is ever dropped.
TEST(CaptureRing, CarriesInterleavedFramesInOrderAcrossManyWraps) {
    CaptureRig rig(8);
    float next = 0.0f;
    // Blocks of 3 into 8 frames: the write position wraps every few blocks and the position
    // counter itself (modulo 2 x capacity) many times over.
    for (int block = 0; block < 40; ++block) {
        rig.push(ramp_from(next, 3), ramp_from(next + 0.5f, 3), false);
        const auto frames = rig.drain();
        ASSERT_EQ(frames.size(), 3u) << block;
        for (const Frame& frame : frames) {
            EXPECT_EQ(frame.left, next);
            EXPECT_EQ(frame.right, next + 0.5f);
            next += 1.0f;
        }
    }
    EXPECT_EQ(rig.dropped(), 0u);
}

// After 6 frames (12 slots) are drained, the next 4 frames fill slots 12 to 15 and then wrap to
// slots 0 to 3. read_chunk(8) asks for 8 slots, so it returns two slices of two interleaved frames
// each.
TEST(CaptureRing, ChunkThatWrapsHasTwoSlices) {
    CaptureRig rig(8);
    rig.push(6, 1.0f);
    rig.drain();
    rig.push(ramp_from(10.0f, 4), ramp_from(20.0f, 4), false);  // slots 12..15, then 0..3
    ASSERT_EQ(rig.reader->readable(), 8u);
    auto chunk = rig.reader->read_chunk(8);
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(std::vector<float>(chunk->first().begin(), chunk->first().end()),
              (std::vector<float>{10, 20, 11, 21}));
    EXPECT_EQ(std::vector<float>(chunk->second().begin(), chunk->second().end()),
              (std::vector<float>{12, 22, 13, 23}));
    chunk->commit();
    EXPECT_EQ(rig.reader->readable(), 0u);
}

// With 16 slots, a readable count of 16 means full, which must differ from the 0 of an empty ring
// even though both positions index the same slot.
TEST(CaptureRing, FullAndEmptyDiffer) {
    CaptureRig rig(8);
    rig.push(5, 1.0f);
    rig.drain();
    rig.push(8, 2.0f);  // exactly full, read and write positions 16 slots apart
    EXPECT_EQ(rig.reader->readable(), 16u);
    // The extra frame has no room and is dropped, not written over old data. That is why the last
    // frame read is still 2.0.
    rig.push(1, 3.0f);
    EXPECT_EQ(rig.dropped(), 1u);
    const auto frames = rig.drain();
    ASSERT_EQ(frames.size(), 8u);
    EXPECT_EQ(frames.back().left, 2.0f);
}

// 1000 frames make 2000 slots. After 500 frames are written, 1000 slots are free. The 512-frame
// block needs 1024 slots, so the whole block is dropped, and dropped counts it in frames.
TEST(CaptureRing, DropsBlocksThatDoNotFitWholeAndCountsThem) {
    CaptureRig rig(1000);
    rig.push(500, 1.0f);  // 1000 slots left
    rig.push(512, 2.0f);
    EXPECT_EQ(rig.dropped(), 512u);
    EXPECT_EQ(rig.reader->readable(), 1000u);
    // 500 frames fit exactly into the remaining 1000 slots, so the ring is full with nothing
    // dropped.
    rig.push(500, 3.0f);
    EXPECT_EQ(rig.dropped(), 512u);
    EXPECT_EQ(rig.reader->readable(), 2000u);

    // The writer sees the room the reader gives back.
    rig.drain();
    rig.push(1000, 4.0f);
    EXPECT_EQ(rig.reader->readable(), 2000u);
    rig.drain();
    // Larger than the whole ring: counted by its full length, nothing written.
    rig.push(1001, 5.0f);
    EXPECT_EQ(rig.dropped(), 512u + 1001u);
    EXPECT_EQ(rig.reader->readable(), 0u);
}

// Sizes are in slots: 4 frames give 8 slots in one slice. Asking for 10 fails with TooFewSlots and
// leaves the pending chunk untouched.
TEST(CaptureRing, ReadChunkReloadsTheWritePositionOnceAndRefusesMore) {
    CaptureRig rig(16);
    rig.push(4, 1.0f);
    // No readable() first: the reader's cached write position is stale and must be reloaded.
    auto chunk = rig.reader->read_chunk(8);
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->first().size(), 8u);
    EXPECT_TRUE(chunk->second().empty());

    auto too_many = rig.reader->read_chunk(10);
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error(), RingChunkError::TooFewSlots);
    EXPECT_EQ(text(too_many.error()), "TooFewSlots");

    // Not committed yet: the same slots are still readable.
    EXPECT_EQ(rig.reader->readable(), 8u);
    // A second commit must not advance the read position again. readable() stays at 0, and an
    // empty ring refuses even 2 slots.
    chunk->commit();
    chunk->commit();  // once only
    EXPECT_EQ(rig.reader->readable(), 0u);
    EXPECT_FALSE(rig.reader->read_chunk(2).has_value());
}

// Only the first 128 frames of each channel are used, so left[200] is outside the block. The peak
// is 0.5, from the right channel's magnitude.
TEST(CaptureRing, UsesTheShorterChannelForWritingAndThePeak) {
    CaptureRig rig(1024);
    std::vector<float> left(256, 0.25f);
    std::vector<float> right(128, -0.5f);
    left[200] = 8.0f;  // beyond the right channel's length: neither written nor metered
    rig.push(left, right, false);
    const auto frames = rig.drain();
    ASSERT_EQ(frames.size(), 128u);
    EXPECT_EQ(frames.back().left, 0.25f);
    EXPECT_EQ(frames.back().right, -0.5f);
    EXPECT_EQ(rig.peak(), 0.5f);
}

// The expected peak is the largest sample magnitude times target_gain, capped at 16. NaN samples
// are skipped, but a NaN product such as -INF times 0 caps at 16. Each case runs both streaming
// and not, and must give the same value.
TEST(CapturePeak, MergesTheLargestGainedLevel) {
    struct Case {
        const char* name;
        std::vector<float> left, right;
        float target_gain;
        float expected;
    };
    const Case cases[] = {
        {"largest magnitude of both sides", {0.5f, -0.25f}, {0.1f, -0.75f}, 1.0f, 0.75f},
        {"scaled by the target gain", {0.5f}, {0.5f}, 0.5f, 0.25f},
        {"NaN samples are passed over", {NaN, 0.25f}, {NaN, NaN}, 1.0f, 0.25f},
        {"an infinite sample caps at 16", {INF}, {0.0f}, 1.0f, 16.0f},
        {"a large gained level caps at 16", {4.0f}, {1.0f}, 8.0f, 16.0f},
        {"a NaN product caps at 16", {-INF}, {0.0f}, 0.0f, 16.0f},
        {"an empty block leaves zero", {}, {}, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        for (const bool streaming : {false, true}) {
            CaptureRig rig(64, streaming);
            rig.writer->target_gain = c.target_gain;
            rig.push(c.left, c.right, false);
            EXPECT_EQ(rig.peak(), c.expected) << c.name << (streaming ? " (streaming)" : "");
        }
    }
}

// The scan works through blocks in vector steps with a scalar tail, and while streaming it
// runs inside the write (in two pieces where the write wraps): every length, every
// position of the largest sample, either channel, either sign, with NaNs beside it, must
// give the same peak on every path, and the written frames must be the block's, gained.
TEST(CapturePeak, FindsTheLargestMagnitudeAnywhereInBlocksOfEveryLength) {
    // The paths vary streaming, bypass and ring size. The 41-frame ring is the only one below 64,
    // and the only one that gets the pre-push that makes writes wrap.
    struct Path {
        const char* name;
        bool streaming;
        bool bypassed;
        std::uint64_t ring_frames;  // a small ring makes writes wrap
    };
    const Path paths[] = {{"not streaming", false, false, 64},
                          {"streaming", true, false, 1024},
                          {"streaming, wrapping", true, false, 41},
                          {"fading out", true, true, 1024}};
    for (const Path& path : paths) {
        for (std::size_t n = 1; n <= 37; ++n) {
            for (std::size_t at = 0; at < n; ++at) {
                for (const float largest : {0.75f, -0.75f}) {
                    for (const bool on_left : {true, false}) {
                        CaptureRig rig(path.ring_frames, path.streaming);
                        // Setting gain and target equal avoids any ramp. The peak is 0.75 times
                        // 0.5, which is 0.375. Every other sample is at most 0.25 in magnitude
                        // (0.125 after gain), so only the planted sample can set it.
                        rig.writer->target_gain = rig.writer->gain = 0.5f;
                        std::vector<float> left(n), right(n);
                        for (std::size_t i = 0; i < n; ++i) {
                            left[i] = 0.25f - 0.01f * static_cast<float>(i);
                            right[i] = -0.125f + 0.005f * static_cast<float>(i);
                        }
                        (on_left ? left : right)[at] = largest;
                        (on_left ? right : left)[(at + 1) % n] = NaN;
                        if (path.ring_frames < 64) {
                            // Writing n%20+3 frames first moves the write position by a different
                            // amount for each n. Where the write wraps then varies across the
                            // lengths.
                            rig.push(n % 20 + 3, 0.0f);  // move the write position on
                            rig.drain();
                        }
                        rig.push(left, right, path.bypassed);
                        ASSERT_EQ(rig.peak(), 0.375f) << path.name << ", " << n << " frames, at "
                                                      << at << (on_left ? " left" : " right");
                        // The written frames are checked only for live streaming. A bypassed push
                        // writes faded samples, and a push while not streaming writes nothing.
                        if (!path.streaming || path.bypassed) continue;
                        const auto frames = rig.drain();
                        ASSERT_EQ(frames.size(), n);
                        for (std::size_t i = 0; i < n; ++i) {
                            // A NaN sample passes through to the ring as NaN, even though the peak
                            // scan skips it.
                            if (std::isnan(left[i])) {
                                EXPECT_TRUE(std::isnan(frames[i].left));
                            } else {
                                EXPECT_EQ(frames[i].left, left[i] * 0.5f);
                            }
                            if (std::isnan(right[i])) {
                                EXPECT_TRUE(std::isnan(frames[i].right));
                            } else {
                                EXPECT_EQ(frames[i].right, right[i] * 0.5f);
                            }
                        }
                    }
                }
            }
        }
    }
}

// An infinity at any of the 37 positions, on either channel and with either sign, must cap the
// peak at 16. A NaN three positions later must not hide it.
TEST(CapturePeak, CapsAnInfinityAnywhereInALongBlock) {
    for (const bool streaming : {false, true}) {
        for (std::size_t at = 0; at < 37; ++at) {
            CaptureRig rig(1024, streaming);
            std::vector<float> left(37, 0.5f), right(37, -0.5f);
            (at % 2 == 0 ? left : right)[at] = at % 4 < 2 ? INF : -INF;
            left[(at + 3) % 37] = NaN;
            rig.push(left, right, false);
            EXPECT_EQ(rig.peak(), 16.0f) << at << (streaming ? " streaming" : "");
        }
    }
}

// The peak keeps the largest value pushed until something swaps it out. It does not follow the
// latest block.
TEST(CapturePeak, KeepsTheLargerValueUntilTaken) {
    CaptureRig rig(64, false);
    rig.push(4, 0.8f);
    rig.push(4, 0.3f);
    EXPECT_EQ(rig.peak(), 0.8f);
    // Swapping in 0 resets the meter, after which a smaller block sets the peak again.
    rig.shared->peak.exchange(0);  // as the editor takes it
    rig.push(4, 0.3f);
    EXPECT_EQ(rig.peak(), 0.3f);
}

// While not streaming, the gain jumps straight to target_gain and nothing is written. While
// streaming, it moves by gain_step per frame, and the step is applied before each sample is
// scaled.
TEST(CaptureGain, JumpsToTheTargetWhileNotStreamingAndRampsWhileStreaming) {
    CaptureRig rig(2048, false);
    rig.writer->target_gain = 0.5f;
    rig.writer->gain_step = 0.001f;
    rig.push(16, 1.0f);
    EXPECT_EQ(rig.writer->gain, 0.5f);
    EXPECT_EQ(rig.reader->readable(), 0u);

    rig.shared->streaming = true;
    rig.push(4, 1.0f);
    for (const Frame& frame : rig.drain()) EXPECT_EQ(frame.left, 0.5f);

    // 0.5 -> 1.0 in steps of 1/960 of the distance: 480 frames, then steady at the target.
    rig.writer->target_gain = 1.0f;
    rig.writer->gain_step = 0.5f / 480.0f;
    rig.push(600, 1.0f);
    const auto frames = rig.drain();
    ASSERT_EQ(frames.size(), 600u);
    // The first streamed frame already carries one step. Frame 239 carries 240 steps: 0.5 + 240 ×
    // 0.5/480 = 0.75. Frame 479, after 480 steps, reaches 1.0.
    EXPECT_NEAR(frames[0].left, 0.5f + 0.5f / 480.0f, 1e-6f);
    EXPECT_NEAR(frames[239].left, 0.75f, 1e-4f);
    for (std::size_t i = 1; i < 480; ++i) ASSERT_GT(frames[i].left, frames[i - 1].left) << i;
    for (std::size_t i = 480; i < 600; ++i) ASSERT_EQ(frames[i].left, 1.0f) << i;
    EXPECT_EQ(rig.writer->gain, 1.0f);
}

// Each half is dropped first in turn. The ring storage must outlive the first half and be freed,
// with its control block, only when the second goes.
TEST(CaptureRing, IsFreedOnceByWhicheverHalfGoesLast) {
    for (const bool writer_first : {true, false}) {
        auto shared = std::make_shared<CaptureShared>();
        std::size_t allocated = 0, freed_by_first = 0, freed_by_move = 0, freed_by_second = 0;
        {
            AllocationCounter counter;
            auto [writer, reader] = capture::channel(1024, shared);
            allocated = counter.allocations();
            std::optional<CaptureWriter> w(std::move(writer));
            std::optional<CaptureReader> r(std::move(reader));
            const std::size_t before = counter.deallocations();
            if (writer_first) {
                w.reset();
            } else {
                r.reset();
            }
            freed_by_first = counter.deallocations() - before;
            // A moved-from half releases nothing when it goes.
            std::optional<CaptureWriter> w2;
            std::optional<CaptureReader> r2;
            if (writer_first) {
                r2.emplace(std::move(*r));
                r.reset();
            } else {
                w2.emplace(std::move(*w));
                w.reset();
            }
            freed_by_move = counter.deallocations() - before - freed_by_first;
            r2.reset();
            w2.reset();
            freed_by_second = counter.deallocations() - before - freed_by_first - freed_by_move;
        }
        EXPECT_EQ(allocated, 2u);  // storage and control block
        EXPECT_EQ(freed_by_first, 0u) << writer_first;
        EXPECT_EQ(freed_by_move, 0u) << writer_first;
        EXPECT_EQ(freed_by_second, 2u) << writer_first;
        // After both halves are gone, only the test still holds the CaptureShared. Neither half
        // keeps a reference to it.
        EXPECT_EQ(shared.use_count(), 1);  // the writer let go of its reference
    }
}

}  // namespace
}  // namespace tonvera::testing
