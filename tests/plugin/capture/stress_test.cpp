// One producer and one consumer on their own threads: every sample arrives in order, and
// whatever is missing is a run of whole blocks that the writer counted as dropped.
#include "plugin/capture/ring.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tonvera {
namespace {

// Sample values are frame numbers, exact in a float below 2^24.
constexpr std::uint64_t TOTAL_FRAMES = 4'000'000;
constexpr std::uint64_t RING_FRAMES = 4096;

TEST(CaptureRingStress, EverySampleInOrderWithWrapsAndWholeDrops) {
    // Block sizes the way hosts vary them, from one frame to more than a ring's eighth.
    std::vector<std::uint64_t> block_starts;
    std::vector<bool> is_block_start(TOTAL_FRAMES + 1, false);
    {
        std::mt19937 random(12345);
        std::uniform_int_distribution<std::uint64_t> size(1, 700);
        for (std::uint64_t start = 0; start < TOTAL_FRAMES;) {
            block_starts.push_back(start);
            is_block_start[start] = true;
            start = std::min(start + size(random), TOTAL_FRAMES);
        }
        block_starts.push_back(TOTAL_FRAMES);
        is_block_start[TOTAL_FRAMES] = true;
    }

    auto shared = std::make_shared<CaptureShared>();
    auto [writer, reader] = capture::channel(RING_FRAMES, shared);
    shared->streaming = true;
    std::atomic<bool> produced{false};
    // The producer waits for room unless the consumer stalls on purpose, so that the run
    // both wraps the ring many times and drops blocks, however the threads are scheduled.
    std::atomic<bool> stall{false};
    std::atomic<std::uint64_t> consumed{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);

    std::jthread producer([&, w = std::move(writer)]() mutable {
        std::vector<float> left(700), right(700);
        std::uint64_t written = 0;
        for (std::size_t b = 0; b + 1 < block_starts.size(); ++b) {
            const std::uint64_t start = block_starts[b];
            const std::size_t n = block_starts[b + 1] - start;
            for (std::size_t j = 0; j < n; ++j) {
                left[j] = static_cast<float>(start + j);
                right[j] = -left[j];
            }
            while (!stall.load() && written - consumed.load() + n > RING_FRAMES &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            const std::uint64_t dropped_before = shared->dropped_frames.load();
            w.push({left.data(), n}, {right.data(), n}, false);
            if (shared->dropped_frames.load() == dropped_before) {
                written += n;
            } else {
                // One dropped block per stall is enough to show it.
                while (stall.load() && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::yield();
                }
            }
        }
        produced.store(true, std::memory_order_release);
    });

    std::uint64_t expected = 0;  // next frame number
    std::uint64_t skipped = 0;
    std::uint64_t received = 0;
    std::string failure;
    for (std::uint64_t chunks = 0; failure.empty();) {
        const bool finished = produced.load(std::memory_order_acquire);
        const std::uint64_t n = reader.readable();
        if (n == 0) {
            if (finished) break;
            if (std::chrono::steady_clock::now() > deadline) {
                failure = "producer did not finish in time";
                break;
            }
            std::this_thread::yield();
            continue;
        }
        auto chunk = reader.read_chunk(n);
        if (!chunk) {
            failure = "readable slots could not be read";
            break;
        }
        for (const std::span<const float> slice : {chunk->first(), chunk->second()}) {
            for (std::size_t i = 0; i + 1 < slice.size() && failure.empty(); i += 2) {
                const auto frame = static_cast<std::uint64_t>(slice[i]);
                if (slice[i + 1] != -slice[i]) {
                    failure = "left and right out of step at frame " + std::to_string(frame);
                } else if (frame != expected) {
                    // A gap must begin and end on block boundaries: no half-written block.
                    if (frame < expected || !is_block_start[expected] || !is_block_start[frame]) {
                        failure = "frame " + std::to_string(frame) + " where " +
                                  std::to_string(expected) + " was due";
                    }
                    skipped += frame - expected;
                    expected = frame;
                }
                ++expected;
                ++received;
            }
        }
        chunk->commit();
        consumed.fetch_add(n / 2);
        // Now and then fall behind until the writer has had to drop something.
        if (++chunks % 50 == 0) {
            const std::uint64_t before = shared->dropped_frames.load();
            stall.store(true);
            while (shared->dropped_frames.load() == before &&
                   !produced.load(std::memory_order_acquire) &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            stall.store(false);
        }
    }
    producer.join();
    ASSERT_EQ(failure, "");
    ASSERT_TRUE(is_block_start[expected]);
    skipped += TOTAL_FRAMES - expected;
    EXPECT_EQ(skipped, shared->dropped_frames.load());
    EXPECT_EQ(received + skipped, TOTAL_FRAMES);
    EXPECT_GT(shared->dropped_frames.load(), 0u);
    EXPECT_GT(received, TOTAL_FRAMES / 2);  // the ring wrapped hundreds of times
}

}  // namespace
}  // namespace tonvera
