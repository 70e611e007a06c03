// Reaching a node: the address, the QUIC connection with its trust checks, and the hello on
// the control stream, each step under its limit; and the welcomed connection that the stream
// loop sends audio over.
#pragma once

#include "plugin/client/close.hpp"
#include "plugin/client/node_error.hpp"
#include "plugin/client/node_target.hpp"
#include "plugin/client/quic.hpp"
#include "protocol/datagram.hpp"

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace tonvera {

// A node connection that the node has welcomed.
struct NodeConnection {
    client::QuicConnection connection;      // with the UDP socket it alone uses
    client::QuicStreamWriter control_send;  // held, never written again, until the end
    std::array<std::uint8_t, protocol::MAX_AUDIO_DATAGRAM> datagram_buffer{};

    // Encodes the datagram into datagram_buffer and hands it to the connection, which sends
    // it at once or queues it; false when the encoding failed or the connection refused it
    // (QuicConnection::send_datagram).
    bool send_audio(const AudioDatagram& datagram);

    // The largest datagram the connection takes now; none when the node takes none.
    std::optional<std::size_t> max_datagram_size() const { return connection.max_datagram_size(); }
    client::QuicStats stats() const { return connection.stats(); }

    // Closes with code 0 and "plugin disconnected", then waits at most CLOSE_WAIT for the
    // close to have gone out and the connection to have finished closing.
    asio::awaitable<void> close();
};

namespace client {

inline constexpr std::chrono::seconds CONNECT_TIMEOUT{5};
inline constexpr std::chrono::seconds HANDSHAKE_TIMEOUT{5};
inline constexpr std::chrono::seconds CLOSE_WAIT{1};
// How long a failed handshake waits for the node's close, before it is judged without one.
inline constexpr std::chrono::milliseconds CLOSE_AFTER_REPLY_WAIT{200};
inline constexpr std::string_view DISCONNECT_REASON = "plugin disconnected";

// One attempt: resolves the address, connects, says hello with the join code and reads the
// node's answer. Abandoning the coroutine at any point releases everything it made, and a
// connection already under way is closed at once. Tests shorten the connect limit.
asio::awaitable<std::expected<NodeConnection, NodeError>> connect(
    NodeTarget target, std::chrono::steady_clock::duration connect_timeout = CONNECT_TIMEOUT);

// The operation's result, or none when the limit (counted from this call) ran out first; the
// operation is then abandoned.
template <class T>
asio::awaitable<std::optional<T>> with_connect_timeout(
    asio::awaitable<T> operation,
    std::chrono::steady_clock::duration connect_timeout = CONNECT_TIMEOUT) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer limit(co_await asio::this_coro::executor, connect_timeout);
    auto first = co_await (std::move(operation) || limit.async_wait(asio::use_awaitable));
    if (first.index() == 0) co_return std::move(std::get<0>(first));
    co_return std::nullopt;
}

}  // namespace client
}  // namespace tonvera
