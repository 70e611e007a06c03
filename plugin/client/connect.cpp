/*
 * Opens a session with a node. It parses and resolves the address, binds a UDP socket of the
 * peer's address family, builds the TLS settings and waits for the QUIC handshake within the
 * caller's time-out. Then it sends Hello on a new stream and waits for the reply within
 * HANDSHAKE_TIMEOUT. Each failure becomes a NodeError, and the node's close reason, if it arrives
 * in time, takes precedence over the reply's error. NodeConnection keeps the connection and the
 * control stream's send half.
 */
#include "plugin/client/connect.hpp"

#include "plugin/client/address.hpp"
#include "plugin/client/config.hpp"
#include "protocol/io.hpp"
#include "protocol/messages.hpp"
#include "util/unicode.hpp"

namespace tonvera {

bool NodeConnection::send_audio(const AudioDatagram& datagram) {
    // When encoding gives no length, nothing is sent and false is returned.
    const auto length = protocol::encode_datagram(datagram, datagram_buffer);
    if (!length) return false;
    // The connection copies the datagram into a packet or its queue at once: the buffer is
    // free again on return.
    return connection.send_datagram(std::span(datagram_buffer.data(), *length));
}

asio::awaitable<void> NodeConnection::close() {
    // Closes with code 0 and the fixed disconnect reason, then waits for the close to finish,
    // passing CLOSE_WAIT as its limit.
    connection.close(0, client::DISCONNECT_REASON);
    co_await connection.wait_closed(client::CLOSE_WAIT);
}

namespace client {

namespace {

// Steps a to d of the handshake: hello with the join code, one reply, and its judgement.
asio::awaitable<std::expected<QuicStreamWriter, NodeError>> exchange_hello(
    QuicConnection& connection, std::string join_code) {
    auto stream = connection.open_stream();
    if (!stream) co_return std::unexpected(NodeError::Connect{stream.error()});
    const ControlMessage hello{
        ControlMessage::Hello{protocol::PROTOCOL_VERSION, std::move(join_code)}};
    if (auto wrote = co_await protocol::io::write_message(stream->send, hello); !wrote) {
        co_return std::unexpected(NodeError::Connect{wrote.error().text()});
    }
    auto reply = co_await protocol::io::read_message(stream->receive);
    if (!reply) co_return std::unexpected(NodeError::Connect{reply.error().text()});
    // Only Welcome succeeds, and only the send half is returned; the receive half is dropped when
    // this coroutine ends.
    if (std::holds_alternative<ControlMessage::Welcome>(reply->value)) {
        co_return std::move(stream->send);
    }
    if (const auto* refusal = std::get_if<ControlMessage::Error>(&reply->value)) {
        switch (refusal->code) {
            case ErrorCode::UnsupportedVersion:
                co_return std::unexpected(NodeError::UnsupportedVersion{});
            case ErrorCode::Unauthorized: co_return std::unexpected(NodeError::Unauthorized{});
            case ErrorCode::SessionFull: co_return std::unexpected(NodeError::SessionFull{});
            // Unknown falls through to Refused, which carries the node's own message text.
            case ErrorCode::Unknown: break;
        }
        co_return std::unexpected(NodeError::Refused{refusal->message});
    }
    co_return std::unexpected(NodeError::Unexpected{protocol::debug_text(*reply)});
}

// An idle time-out during the handshake means the node never answered; an untrusted certificate is
// recognised only by that phrase in the QUIC client's description.
NodeError connect_failure(const QuicCloseError& error, const std::string& trimmed_addr) {
    if (error.kind == QuicCloseError::Kind::IdleTimeout) return NodeError::NoAnswer{trimmed_addr};
    if (error.description.find("invalid peer certificate") != std::string::npos) {
        return NodeError::NotTrusted{};
    }
    return NodeError::Connect{error.description};
}

}  // namespace

asio::awaitable<std::expected<NodeConnection, NodeError>> connect(
    NodeTarget target, std::chrono::steady_clock::duration connect_timeout) {
    using namespace asio::experimental::awaitable_operators;

    auto address = parse_node_address(target.addr);
    if (!address) co_return std::unexpected(address.error());
    const std::string trimmed(util::trim_unicode_whitespace(target.addr));

    const auto peer = choose_peer(co_await resolve(address->host, address->port));
    // A failed lookup and one that finds nothing both give an empty list, so both report Resolve
    // with the address as the user gave it.
    if (!peer) co_return std::unexpected(NodeError::Resolve{target.addr});
    // Checked after the lookup, so that a name that does not resolve reports that first.
    if (!is_valid_server_name(address->host)) {
        co_return std::unexpected(NodeError::BadAddress{target.addr});
    }

    const auto executor = co_await asio::this_coro::executor;
    asio::ip::udp::socket socket(executor);
    const asio::ip::udp::endpoint wildcard =
        peer->address().is_v6() ? asio::ip::udp::endpoint(asio::ip::address_v6::any(), 0)
                                : asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0);
    asio::error_code ec;
    socket.open(wildcard.protocol(), ec);
    if (!ec) socket.bind(wildcard, ec);
    if (ec) co_return std::unexpected(NodeError::Connect{ec.message()});

    auto config = client_config(target);
    if (!config) co_return std::unexpected(config.error());

    auto started = QuicConnection::start(std::move(socket), *peer, address->host, *config);
    if (!started) co_return std::unexpected(NodeError::Connect{started.error()});
    QuicConnection connection = std::move(*started);

    const auto established =
        co_await with_connect_timeout(connection.established(), connect_timeout);
    // No result means the time-out came first; a result that holds an error means the QUIC
    // handshake itself failed.
    if (!established) co_return std::unexpected(NodeError::NoAnswer{trimmed});
    if (!*established) co_return std::unexpected(connect_failure(established->error(), trimmed));

    asio::steady_timer limit(executor, HANDSHAKE_TIMEOUT);
    // Whichever finishes first cancels the other: index 0 holds the hello outcome and index 1 the
    // HANDSHAKE_TIMEOUT timer.
    auto first = co_await (
        exchange_hello(connection, std::string(util::trim_unicode_whitespace(target.join_code))) ||
        limit.async_wait(asio::use_awaitable));
    if (first.index() == 1) co_return std::unexpected(NodeError::NoResponse{});
    auto& welcomed = std::get<0>(first);
    if (!welcomed) {
        // A node that ends the session or restarts while we shake hands says so in its close,
        // which follows its reply at once but in a packet of its own.
        co_await connection.wait_for_end(CLOSE_AFTER_REPLY_WAIT);
        if (const auto kind = close_reason(connection)) {
            if (const auto* ended = std::get_if<CloseKind::Ended>(&kind->value)) {
                co_return std::unexpected(NodeError::Ended{ended->reason});
            }
            if (std::holds_alternative<CloseKind::Restarting>(kind->value)) {
                co_return std::unexpected(NodeError::Restarted{});
            }
        }
        // Without such a close, the refusal or read failure from the hello exchange is reported.
        co_return std::unexpected(std::move(welcomed.error()));
    }
    co_return NodeConnection{std::move(connection), std::move(*welcomed), {}};
}

}  // namespace client
}  // namespace tonvera
