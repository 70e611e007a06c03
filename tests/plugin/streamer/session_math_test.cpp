/*
 * Checks three pure helpers of the session: payload_limit on the datagram size a peer allows,
 * rtt_ms on a round-trip time, and statistics_due for scheduling a statistics line once per
 * STATS_INTERVAL.
 */
#include "plugin/streamer/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tonvera::streamer {
namespace {

using namespace std::chrono_literals;

// The limit is the size minus 13 bytes of header, 0 when there is no size or it is below 14, and
// capped at 1275, which is reached at a size of 1288.
TEST(PayloadLimit, LeavesRoomForTheHeaderAndNeverExceedsAPacket) {
    const std::pair<std::optional<std::size_t>, std::size_t> cases[] = {
        {std::nullopt, 0}, {0, 0},       {13, 0},       {14, 1},          {1200, 1187},
        {1288, 1275},      {1289, 1275}, {65535, 1275}, {SIZE_MAX, 1275},
    };
    for (const auto& [size, limit] : cases) {
        EXPECT_EQ(payload_limit(size), limit) << (size ? std::to_string(*size) : "none");
    }
}

// Past the largest uint32_t in milliseconds, the result stays at that value instead of wrapping.
TEST(RttMs, TruncatesToWholeMillisecondsAndSaturates) {
    const std::pair<std::chrono::nanoseconds, std::uint32_t> cases[] = {
        {0ns, 0},
        {999'999ns, 0},
        {1'999'999ns, 1},
        {12s + 345'678'901ns, 12345},
        {std::chrono::milliseconds(4294967295LL), 4294967295u},
        {std::chrono::milliseconds(4294967296LL), 4294967295u},
        {std::chrono::nanoseconds::max(), 4294967295u},
    };
    for (const auto& [rtt, ms] : cases) EXPECT_EQ(rtt_ms(rtt), ms) << rtt.count();
}

// Each true result advances next by one interval, not to the current time. After the stall, ticks
// move it from 120 s to 180 s, 240 s and then 300 s, and later ticks return false.
TEST(StatisticsDue, EveryMinuteAndCatchingUpOneLinePerTickAfterAStall) {
    const auto start = std::chrono::steady_clock::time_point{} + 1000s;
    auto next = start + STATS_INTERVAL;
    EXPECT_FALSE(statistics_due(next, start + 59s));
    EXPECT_TRUE(statistics_due(next, start + 60s));
    EXPECT_EQ(next, start + 120s);
    EXPECT_FALSE(statistics_due(next, start + 61s));
    // A stall of 130 s past the deadline at 120 s: three lines on consecutive ticks.
    const auto late = start + 250s;
    int lines = 0;
    for (int tick = 0; tick < 5; ++tick) lines += statistics_due(next, late + tick * 5ms);
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(next, start + 300s);
}

}  // namespace
}  // namespace tonvera::streamer
