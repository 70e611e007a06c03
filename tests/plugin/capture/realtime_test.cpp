// The writer's push on the audio thread allocates nothing, whatever state it is in.
#include "plugin/capture/ring.hpp"
#include "tests/support/alloc_counter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tonvera {
namespace {

int* volatile sink = nullptr;  // keeps the compiler from eliding test allocations

// The handshake on phase makes the other thread allocate only while this thread's counter is
// alive. The counter must still report just this thread's own single allocation and single free.
TEST(AllocationCounter, CountsOnlyTheThreadThatHoldsIt) {
    std::atomic<int> phase{0};
    std::thread other([&] {
        while (phase.load() != 1) std::this_thread::yield();
        sink = new int(1);
        delete sink;
        phase.store(2);
    });
    std::size_t allocated = 0, freed = 0;
    {
        testing::AllocationCounter counter;
        // The other thread is released only after the counter exists. Its new and delete therefore
        // fall inside the counted window.
        phase.store(1);
        while (phase.load() != 2) std::this_thread::yield();
        sink = new int(2);
        delete sink;
        allocated = counter.allocations();
        freed = counter.deallocations();
    }
    other.join();
    EXPECT_EQ(allocated, 1u);
    EXPECT_EQ(freed, 1u);
}

// The consumer thread owns the reader and drains whatever is readable. The audio loop on this
// thread drives the writer through every state while an AllocationCounter watches it.
TEST(CaptureWriterRealtime, PushAllocatesNothingLiveBypassedLevelChangesOrFull) {
    auto shared = std::make_shared<CaptureShared>();
    auto [writer, reader] = capture::channel(4096, shared);
    shared->streaming = true;

    std::atomic<bool> stop{false};
    std::atomic<bool> pause_reader{false};
    std::atomic<std::uint64_t> frames_read{0};
    std::thread consumer([&, r = std::move(reader)]() mutable {
        std::vector<float> buffer(2 * 4096);
        while (!stop.load()) {
            if (pause_reader.load()) {
                std::this_thread::yield();
                continue;
            }
            // n counts slots, not frames. It is halved when added to frames_read.
            const std::uint64_t n = r.readable();
            if (n == 0) {
                std::this_thread::yield();
                continue;
            }
            auto chunk = r.read_chunk(n);
            std::copy(chunk->first().begin(), chunk->first().end(), buffer.begin());
            std::copy(chunk->second().begin(), chunk->second().end(),
                      buffer.begin() + static_cast<std::ptrdiff_t>(chunk->first().size()));
            chunk->commit();
            // frames_read lets the test confirm afterwards that the consumer really ran.
            frames_read.fetch_add(n / 2);
        }
    });

    std::vector<float> left(1024), right(1024);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<float>(i % 100) / 100.0f;
        right[i] = -left[i];
    }
    // Block sizes include 1 and 441 frames, so pushes take different lengths and wrap the
    // 4096-frame ring at many points.
    const std::size_t sizes[] = {64, 128, 512, 1, 1024, 441};
    bool bypassed = false;
    std::size_t allocated = 0, freed = 0;
    {
        testing::AllocationCounter counter;
        // Over the 6000 blocks: a level change every 97 blocks, bypass flipped every 333, the
        // reader paused for blocks 2000 to 2599 so the ring fills and drops, and streaming off for
        // blocks 4000 to 4499.
        for (int block = 0; block < 6000; ++block) {
            if (block % 97 == 0) {  // a level change, as the process step makes it
                writer.target_gain = block % 2 == 0 ? 0.25f : 1.5f;
                writer.gain_step = 0.01f;
            }
            if (block % 333 == 0) bypassed = !bypassed;
            pause_reader.store(block >= 2000 && block < 2600);  // the ring runs full
            if (block == 4000) shared->streaming = false;       // and the stream ends
            if (block == 4500) shared->streaming = true;
            const std::size_t n = sizes[static_cast<std::size_t>(block) % std::size(sizes)];
            writer.push({left.data(), n}, {right.data(), n}, bypassed);
        }
        allocated = counter.allocations();
        freed = counter.deallocations();
    }
    // A fast producer may finish before the consumer was ever scheduled: let it catch up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (frames_read.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    stop.store(true);
    consumer.join();
    // Neither an allocation nor a free may happen inside push. The drop count above zero proves
    // that the full-ring path was actually taken inside the counted window.
    EXPECT_EQ(allocated, 0u);
    EXPECT_EQ(freed, 0u);
    EXPECT_GT(shared->dropped_frames.load(), 0u);
    EXPECT_GT(frames_read.load(), 0u);
}

}  // namespace
}  // namespace tonvera
