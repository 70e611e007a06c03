// The send queue on its own: order, the bounds in count and age, and what it counts.
#include "plugin/client/datagram_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tonvera::client {
namespace {

using namespace std::chrono_literals;
using Clock = DatagramQueue::Clock;

std::vector<std::uint8_t> numbered(std::size_t size, int number) {
    return std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(number));
}

std::vector<std::uint8_t> front_of(const DatagramQueue& queue) {
    const auto bytes = queue.front();
    return {bytes.begin(), bytes.end()};
}

TEST(DatagramQueue, KeepsOrderAndGivesUpTheOldestWhenFull) {
    DatagramQueue queue(3, 4s);
    const Clock::time_point t0{};
    EXPECT_TRUE(queue.empty());
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(queue.push(numbered(10 + i, i), t0));
    // 0 and 1 made room for 3 and 4.
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.dropped(), 2u);
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(front_of(queue), numbered(10 + i, i));
        queue.pop_sent();
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.sent(), 3u);
    queue.pop_sent();  // nothing to pop: nothing counted
    EXPECT_EQ(queue.sent(), 3u);

    // The largest audio datagram fits a slot; anything longer is refused, not queued.
    EXPECT_TRUE(queue.push(numbered(DatagramQueue::SLOT_BYTES, 9), t0));
    EXPECT_FALSE(queue.push(numbered(DatagramQueue::SLOT_BYTES + 1, 9), t0));
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(front_of(queue), numbered(DatagramQueue::SLOT_BYTES, 9));
}

TEST(DatagramQueue, GivesUpWhatWaitedItsAgeAndEverythingAtTheEnd) {
    DatagramQueue queue(8, 4s);
    const Clock::time_point t0{};
    queue.push(numbered(5, 0), t0);
    queue.push(numbered(5, 1), t0 + 1s);
    queue.push(numbered(5, 2), t0 + 2s);
    queue.drop_expired(t0 + 4s - 1ns);
    EXPECT_EQ(queue.size(), 3u);
    queue.drop_expired(t0 + 5s);  // 0 and 1 waited four seconds or more
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.dropped(), 2u);
    EXPECT_EQ(front_of(queue), numbered(5, 2));

    queue.push(numbered(5, 3), t0 + 5s);
    queue.drop_front();  // one the path can never carry
    EXPECT_EQ(front_of(queue), numbered(5, 3));
    queue.drop_all();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.dropped(), 4u);
    EXPECT_EQ(queue.sent(), 0u);

    // Slots are reused after a wrap and after the end.
    for (int i = 0; i < 20; ++i) queue.push(numbered(5, i), t0 + 6s);
    EXPECT_EQ(queue.size(), 8u);
    EXPECT_EQ(front_of(queue), numbered(5, 12));
}

}  // namespace
}  // namespace tonvera::client
