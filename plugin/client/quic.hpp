// One QUIC client connection over ngtcp2 and GnuTLS, on a UDP socket of its own, driven by
// the io_context of the calling thread. This is the only place that talks to ngtcp2 for the
// plug-in; everything else sees the narrow interface below.
//
// While the connection lives, a receive is always pending on its socket and ngtcp2's timer
// runs on an asio timer, so packets are read on every turn of the io_context. Datagrams the
// connection cannot send at once wait in a bounded queue and go out, in order, as soon as
// the connection may send: on its timer (pacing) or when acknowledgements open the window.
#pragma once

#include "plugin/client/config.hpp"
#include "protocol/stream.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tonvera::client {

namespace detail {
class QuicCore;
}

// How a connection ended.
struct QuicCloseError {
    enum class Kind {
        PeerApplication,  // the peer closed with an application code and reason
        PeerTransport,    // the peer closed with a transport error, or reset the connection
        IdleTimeout,      // nothing arrived within the idle time-out
        Local,            // this side closed it, or gave up on an error of its own
    };
    Kind kind = Kind::Local;
    std::uint64_t code = 0;
    std::string reason;       // the peer's reason bytes, as sent
    std::string description;  // the whole error as text
};

struct QuicStats {
    std::chrono::nanoseconds rtt{0};      // the smoothed round-trip time
    std::uint64_t lost_packets = 0;       // packets carrying a datagram that were declared lost
    std::uint64_t datagrams_sent = 0;     // taken datagrams that went out in a packet
    std::uint64_t datagrams_dropped = 0;  // taken datagrams given up: too old, or the end came
    std::uint64_t datagrams_waiting = 0;  // taken datagrams still waiting to go out
};

// The sending half of a bidirectional stream. Bytes are taken whole and kept until the peer
// acknowledges them.
class QuicStreamWriter final : public protocol::AsyncWriter {
public:
    QuicStreamWriter(std::shared_ptr<detail::QuicCore> core, std::int64_t id);
    asio::awaitable<std::expected<std::size_t, std::string>> write_some(
        std::span<const std::uint8_t> bytes) override;

private:
    std::shared_ptr<detail::QuicCore> core_;
    std::int64_t id_;
};

// The receiving half. Releasing it tells the peer that nothing more will be read.
class QuicStreamReader final : public protocol::AsyncReader {
public:
    QuicStreamReader(std::shared_ptr<detail::QuicCore> core, std::int64_t id);
    QuicStreamReader(QuicStreamReader&&) noexcept = default;
    QuicStreamReader& operator=(QuicStreamReader&&) = delete;
    ~QuicStreamReader() override;
    asio::awaitable<std::expected<std::size_t, std::string>> read_some(
        std::span<std::uint8_t> buffer) override;

private:
    std::shared_ptr<detail::QuicCore> core_;
    std::int64_t id_;
};

struct QuicStream {
    QuicStreamWriter send;
    QuicStreamReader receive;
};

class QuicConnection {
public:
    // Starts the handshake with peer from a bound socket, verifying the server's certificate
    // against server_name (a DNS name, or an IP address matched against the certificate's IP
    // entries). Fails with a description when TLS or ngtcp2 refuse to set up the connection.
    static std::expected<QuicConnection, std::string> start(asio::ip::udp::socket socket,
                                                            const asio::ip::udp::endpoint& peer,
                                                            std::string_view server_name,
                                                            const ClientConfig& config);

    QuicConnection(QuicConnection&&) noexcept;
    QuicConnection& operator=(QuicConnection&&) noexcept;
    // Destroying a connection that is still open closes it with code 0 and no reason; the
    // close is sent at once, so the peer never waits for its idle time-out.
    ~QuicConnection();

    // Completes when our side of the handshake is done (certificate verified, the application
    // protocol agreed and our Finished sent), without waiting for the server's confirmation,
    // or with the error that ended the connection first. A certificate that fails
    // verification gives a description starting "invalid peer certificate".
    asio::awaitable<std::expected<void, QuicCloseError>> established();

    std::expected<QuicStream, std::string> open_stream();

    // Hands one unreliable datagram to the connection: sent at once when the connection may
    // send, else queued behind the others. False when it was not taken: the connection is not
    // open, the peer takes no datagrams, or it is larger than max_datagram_size(). A taken
    // datagram that waits longer than the configured age, or is pushed out of a full queue,
    // or is still waiting when the connection ends, counts as dropped (stats()).
    bool send_datagram(std::span<const std::uint8_t> bytes);

    // The largest datagram send_datagram can take now (what the peer and the path take, at
    // most what the queue's slots hold); none when the peer takes none.
    std::optional<std::size_t> max_datagram_size() const;
    QuicStats stats() const;

    // Why the connection ended, once it has.
    std::optional<QuicCloseError> close_error() const;
    // Takes in packets until the connection has ended, at most limit: what the peer sends
    // right after its last reply (its close, in a packet of its own) is then seen with it.
    asio::awaitable<void> wait_for_end(std::chrono::steady_clock::duration limit);

    // Closes with an application code and reason (sent at once).
    void close(std::uint64_t code, std::string_view reason);

    // For an owner whose thread waits for the io_context with a time-out of its own: while
    // by_owner is set, the connection arms no timer of its own; the owner keeps its waits
    // no later than timer_deadline() and calls on_timer_deadline() once that has passed, so
    // its own wake-ups and the connection's fall together.
    void drive_timer_from_owner(bool by_owner);
    // When the connection next has something to do by the clock; max when nothing.
    std::chrono::steady_clock::time_point timer_deadline() const;
    // Does what the connection's timer is due for; nothing before timer_deadline().
    void on_timer_deadline();
    // Waits until the closing period is over, at most limit.
    asio::awaitable<void> wait_closed(std::chrono::steady_clock::duration limit);

private:
    explicit QuicConnection(std::shared_ptr<detail::QuicCore> core);
    std::shared_ptr<detail::QuicCore> core_;
};

}  // namespace tonvera::client
