// One attempt of a run: connect to a node while watching for a stop, then, once welcomed,
// drain the ring, resample, encode and send every 5 ms until a stop, the node's close or a
// failure ends it.
#pragma once

#include "plugin/capture/ring.hpp"
#include "plugin/client/connect.hpp"
#include "plugin/client/node_target.hpp"
#include "plugin/streamer/outcome.hpp"
#include "plugin/streamer/streamer.hpp"
#include "plugin/streamer/tick_timer.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tonvera::streamer {

inline constexpr std::chrono::milliseconds STOP_POLL_INTERVAL{20};
inline constexpr std::chrono::milliseconds TICK_INTERVAL{5};
inline constexpr std::chrono::seconds STATS_INTERVAL{60};

// The largest Opus payload that fits the connection's current datagram size (none: the node
// takes no datagrams) behind the audio header, at most a whole packet buffer.
std::size_t payload_limit(std::optional<std::size_t> max_datagram_size) noexcept;

// A round-trip time in whole milliseconds, the largest 32-bit value when it does not fit.
std::uint32_t rtt_ms(std::chrono::nanoseconds rtt) noexcept;

// Whether a statistics line is due at now; when it is, next_stats moves on by one interval
// from the deadline, so a stalled thread writes the lines it owes one per tick.
bool statistics_due(std::chrono::steady_clock::time_point& next_stats,
                    std::chrono::steady_clock::time_point now) noexcept;

// One attempt on the streaming thread's io_context, which the caller turns with
// timer.drive(): the attempt's waits are the timer's. The reader is this attempt's alone; the
// status goes to Streaming once the node has welcomed it, and the counters are published
// every tick. via_account and resuming only steer the judgement of a failed connect.
asio::awaitable<SessionOutcome> stream_session(
    const NodeTarget& target, CaptureReader& reader, StreamShared& shared, bool via_account,
    bool resuming, TickTimer& timer,
    std::chrono::steady_clock::duration connect_timeout = client::CONNECT_TIMEOUT);

}  // namespace tonvera::streamer
