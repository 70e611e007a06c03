// The handles of a QUIC client connection; the connection itself is detail::QuicCore.
#include "plugin/client/quic.hpp"

#include "plugin/client/quic_core.hpp"

namespace tonvera::client {

QuicStreamWriter::QuicStreamWriter(std::shared_ptr<detail::QuicCore> core, std::int64_t id)
    : core_(std::move(core)), id_(id) {}

asio::awaitable<std::expected<std::size_t, std::string>> QuicStreamWriter::write_some(
    std::span<const std::uint8_t> bytes) {
    return core_->write_stream(id_, bytes);
}

QuicStreamReader::QuicStreamReader(std::shared_ptr<detail::QuicCore> core, std::int64_t id)
    : core_(std::move(core)), id_(id) {}

QuicStreamReader::~QuicStreamReader() {
    // Only the reader releases the stream's receiving side; the writer's destruction tells the
    // core nothing.
    if (core_) core_->release_read(id_);
}

asio::awaitable<std::expected<std::size_t, std::string>> QuicStreamReader::read_some(
    std::span<std::uint8_t> buffer) {
    return core_->read_stream(id_, buffer);
}

std::expected<QuicConnection, std::string> QuicConnection::start(
    asio::ip::udp::socket socket, const asio::ip::udp::endpoint& peer, std::string_view server_name,
    const ClientConfig& config) {
    // The socket is moved into the core, so when init fails, the socket goes with the core as the
    // function returns.
    auto core = std::make_shared<detail::QuicCore>(std::move(socket), peer, config,
                                                   std::string(server_name));
    if (auto ok = core->init(); !ok) return std::unexpected(ok.error());
    // begin runs only after init has succeeded.
    core->begin();
    return QuicConnection(std::move(core));
}

QuicConnection::QuicConnection(std::shared_ptr<detail::QuicCore> core) : core_(std::move(core)) {}
// A moved-from connection holds no core, so its destructor and later assignments skip shutdown.
QuicConnection::QuicConnection(QuicConnection&&) noexcept = default;

QuicConnection& QuicConnection::operator=(QuicConnection&& other) noexcept {
    // Without the self-check, assigning a connection to itself would shut down its own core.
    if (this != &other) {
        // The core held until now is shut down before the other one is taken, so it does not keep
        // running unowned.
        if (core_) core_->shutdown();
        core_ = std::move(other.core_);
    }
    return *this;
}

QuicConnection::~QuicConnection() {
    if (core_) core_->shutdown();
}

asio::awaitable<std::expected<void, QuicCloseError>> QuicConnection::established() {
    return core_->established();
}

std::expected<QuicStream, std::string> QuicConnection::open_stream() {
    auto id = core_->open_stream();
    if (!id) return std::unexpected(id.error());
    // Both halves share the core and the stream id, so they act on the same stream.
    return QuicStream{QuicStreamWriter(core_, *id), QuicStreamReader(core_, *id)};
}

bool QuicConnection::send_datagram(std::span<const std::uint8_t> bytes) {
    return core_->send_datagram(bytes);
}

std::optional<std::size_t> QuicConnection::max_datagram_size() const {
    return core_->max_datagram_size();
}

QuicStats QuicConnection::stats() const { return core_->stats(); }

std::optional<QuicCloseError> QuicConnection::close_error() const { return core_->close_error(); }

asio::awaitable<void> QuicConnection::wait_for_end(std::chrono::steady_clock::duration limit) {
    return core_->wait_for_end(limit);
}

void QuicConnection::close(std::uint64_t code, std::string_view reason) {
    core_->close(code, reason);
}

void QuicConnection::drive_timer_from_owner(bool by_owner) {
    core_->drive_timer_from_owner(by_owner);
}

std::chrono::steady_clock::time_point QuicConnection::timer_deadline() const {
    return core_->timer_deadline();
}

void QuicConnection::on_timer_deadline() { core_->on_timer_deadline(); }

asio::awaitable<void> QuicConnection::wait_closed(std::chrono::steady_clock::duration limit) {
    return core_->wait_closed(limit);
}

}  // namespace tonvera::client
