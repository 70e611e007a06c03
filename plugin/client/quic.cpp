#include "plugin/client/quic.hpp"

#include "plugin/client/quic_common.hpp"
#include "util/format.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace tonvera::client {

namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t CID_LEN = 16;
// Receive windows: the control stream carries one reply frame of at most 65540 bytes.
constexpr std::uint64_t STREAM_WINDOW = 256 * 1024;
constexpr std::uint64_t CONNECTION_WINDOW = 1024 * 1024;
constexpr std::uint64_t DATAGRAM_FRAME_LIMIT = 65535;
constexpr std::size_t RX_BUFFER = 65536;
constexpr std::size_t TX_BUFFER = 2048;
constexpr std::uint8_t ALERT_NO_APPLICATION_PROTOCOL = 120;
// QUIC version 1 (ngtcp2's macro for it is a C cast).
constexpr std::uint32_t QUIC_VERSION_1 = 0x00000001;

std::string liberr_text(int rv) { return util::format("QUIC failure ({})", ngtcp2_strerror(rv)); }

struct GnutlsSessionDeleter {
    void operator()(gnutls_session_t s) const { gnutls_deinit(s); }
};

}  // namespace

struct StreamState {
    quic::OutgoingStream out;
    std::string received;  // arrived and not yet read
    bool fin_received = false;
    std::optional<std::uint64_t> reset_code;
    bool read_released = false;
};

class QuicCore : public std::enable_shared_from_this<QuicCore> {
public:
    enum class State { Handshaking, Established, Closing, Draining, Closed };

    QuicCore(asio::ip::udp::socket socket, const asio::ip::udp::endpoint& peer,
             const ClientConfig& config, std::string server_name)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor(), Clock::time_point::max()),
          peer_(peer),
          config_(config),
          server_name_(std::move(server_name)),
          datagrams_(config.send_queue_slots,
                     std::chrono::duration_cast<Clock::duration>(config.send_queue_age)) {}

    ~QuicCore() {
        if (conn_ != nullptr) ngtcp2_conn_del(conn_);
    }

    QuicCore(const QuicCore&) = delete;
    QuicCore& operator=(const QuicCore&) = delete;

    std::expected<void, std::string> init();
    void begin();

    bool open() const { return state_ == State::Handshaking || state_ == State::Established; }

    // --- used by the public handles ------------------------------------------------------
    asio::awaitable<std::expected<void, QuicCloseError>> established();
    std::expected<std::int64_t, std::string> open_stream();
    bool send_datagram(std::span<const std::uint8_t> bytes);
    std::optional<std::size_t> max_datagram_size() const;
    QuicStats stats() const;
    std::optional<QuicCloseError> close_error() const;
    asio::awaitable<void> wait_for_end(Clock::duration limit);
    void close(std::uint64_t code, std::string_view reason);
    asio::awaitable<void> wait_closed(Clock::duration limit);
    void shutdown();
    void receive_pending();
    void drive_timer_from_owner(bool by_owner);
    Clock::time_point timer_deadline() const { return deadline_; }
    void on_timer_deadline();

    asio::awaitable<std::expected<std::size_t, std::string>> write_stream(
        std::int64_t id, std::span<const std::uint8_t> bytes);
    asio::awaitable<std::expected<std::size_t, std::string>> read_stream(
        std::int64_t id, std::span<std::uint8_t> buffer);
    void release_read(std::int64_t id);

private:
    // --- driving ngtcp2 ------------------------------------------------------------------
    static asio::awaitable<void> receive_loop(std::shared_ptr<QuicCore> self);
    static asio::awaitable<void> timer_loop(std::shared_ptr<QuicCore> self);

    void on_packet(std::span<const std::uint8_t> packet);
    void on_read_error(int rv);
    void on_timer();
    void check_application_protocol();
    void flush();
    void send_packet(std::span<const std::uint8_t> packet);
    void fail(QuicCloseError error, const ngtcp2_ccerr* frame);
    void send_close(const ngtcp2_ccerr& frame);
    void enter_draining();
    void end_sending();
    Clock::time_point closing_deadline() const;
    void rearm_timer();
    void notify();
    asio::awaitable<void> wait_until(Clock::time_point deadline);
    void note_tls_failure();
    StreamState* stream(std::int64_t id);
    std::string closed_text() const;

    // --- ngtcp2 callbacks ----------------------------------------------------------------
    static QuicCore& of(void* user_data) { return *static_cast<QuicCore*>(user_data); }
    static int on_recv_crypto_data(ngtcp2_conn* conn, ngtcp2_encryption_level level,
                                   std::uint64_t offset, const std::uint8_t* data,
                                   std::size_t len, void* user_data);
    static int on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id,
                                   std::uint64_t offset, const std::uint8_t* data,
                                   std::size_t len, void* user_data, void*);
    static int on_acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                    std::uint64_t len, void* user_data, void*);
    static int on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t final_size,
                               std::uint64_t code, void* user_data, void*);
    static int on_extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t max,
                                         void* user_data, void*);
    static int on_lost_datagram(ngtcp2_conn*, std::uint64_t id, void* user_data);
    static int on_recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t*, std::size_t,
                                void*);
    static int on_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*,
                                  void* user_data);
    static int on_handshake_completed(ngtcp2_conn*, void* user_data);

    asio::ip::udp::socket socket_;
    asio::steady_timer timer_;
    Clock::time_point deadline_ = Clock::time_point::max();  // what timer_ is for
    bool owner_timer_ = false;  // the owner waits for deadline_; timer_ stays unarmed
    asio::ip::udp::endpoint peer_;
    ClientConfig config_;
    std::string server_name_;

    ngtcp2_sockaddr_union local_addr_{};
    ngtcp2_sockaddr_union remote_addr_{};
    ngtcp2_path path_{};
    ngtcp2_crypto_conn_ref conn_ref_{};
    std::unique_ptr<gnutls_session_int, GnutlsSessionDeleter> session_;
    ngtcp2_conn* conn_ = nullptr;

    State state_ = State::Handshaking;
    bool stopped_ = false;  // the owner is gone: the loops end
    std::optional<QuicCloseError> error_;
    std::string tls_failure_;
    bool stateless_reset_ = false;
    bool completed_ = false;
    std::vector<std::uint8_t> close_packet_;
    Clock::time_point closing_deadline_ = Clock::time_point::max();

    std::map<std::int64_t, StreamState> streams_;
    std::vector<quic::OutgoingStream*> outgoing_;  // the packet writer's view, reused
    DatagramQueue datagrams_;
    std::uint64_t lost_datagrams_ = 0;
    std::vector<asio::steady_timer*> waiters_;

    std::array<std::uint8_t, RX_BUFFER> rx_{};
    std::array<std::uint8_t, TX_BUFFER> tx_{};
};

// --- set-up ------------------------------------------------------------------------------

std::expected<void, std::string> QuicCore::init() {
    asio::error_code ec;
    const asio::ip::udp::endpoint local = socket_.local_endpoint(ec);
    if (ec) return std::unexpected(ec.message());
    socket_.non_blocking(true, ec);
    if (ec) return std::unexpected(ec.message());
    std::memcpy(&local_addr_, local.data(), local.size());
    std::memcpy(&remote_addr_, peer_.data(), peer_.size());
    path_.local = ngtcp2_addr{&local_addr_.sa, static_cast<ngtcp2_socklen>(local.size())};
    path_.remote = ngtcp2_addr{&remote_addr_.sa, static_cast<ngtcp2_socklen>(peer_.size())};

    conn_ref_.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
        return static_cast<QuicCore*>(ref->user_data)->conn_;
    };
    conn_ref_.user_data = this;

    // No early data and no tickets: the join code never travels before the node has been
    // authenticated by a full handshake.
    gnutls_session_t session = nullptr;
    if (const int rc = gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NO_TICKETS); rc < 0) {
        return std::unexpected(util::format("TLS session: {}", gnutls_strerror(rc)));
    }
    session_.reset(session);
    const auto tls_error = [](const char* what, int rc) {
        return std::unexpected(util::format("TLS {}: {}", what, gnutls_strerror(rc)));
    };
    if (const int rc = gnutls_priority_set(session, config_.priority.get()); rc < 0) {
        return tls_error("priorities", rc);
    }
    if (ngtcp2_crypto_gnutls_configure_client_session(session) != 0) {
        return std::unexpected(std::string("TLS session: QUIC set-up refused"));
    }
    gnutls_session_set_ptr(session, &conn_ref_);
    if (const int rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE,
                                              config_.credentials.get());
        rc < 0) {
        return tls_error("credentials", rc);
    }
    const gnutls_datum_t alpn{
        reinterpret_cast<unsigned char*>(const_cast<char*>(config_.alpn.data())),
        static_cast<unsigned>(config_.alpn.size())};
    if (const int rc = gnutls_alpn_set_protocols(session, &alpn, 1, 0); rc < 0) {
        return tls_error("application protocol", rc);
    }
    asio::error_code not_ip;
    (void)asio::ip::make_address(server_name_, not_ip);
    if (not_ip) {
        // Server names carry DNS names only; an address is checked against the IP entries.
        if (const int rc = gnutls_server_name_set(session, GNUTLS_NAME_DNS, server_name_.data(),
                                                  server_name_.size());
            rc < 0) {
            return tls_error("server name", rc);
        }
    }
    // GnuTLS verifies nothing unless told to: the chain, the validity period and the name.
    gnutls_session_set_verify_cert(session, server_name_.c_str(), 0);

    ngtcp2_callbacks callbacks{};
    quic::set_common_callbacks(callbacks);
    callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
    callbacks.recv_crypto_data = on_recv_crypto_data;
    callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
    callbacks.handshake_completed = on_handshake_completed;
    callbacks.recv_stream_data = on_recv_stream_data;
    callbacks.acked_stream_data_offset = on_acked_stream_data;
    callbacks.stream_reset = on_stream_reset;
    callbacks.extend_max_stream_data = on_extend_max_stream_data;
    callbacks.recv_stateless_reset = on_stateless_reset;
    callbacks.recv_datagram = on_recv_datagram;
    callbacks.lost_datagram = on_lost_datagram;

    ngtcp2_cid dcid{};
    ngtcp2_cid scid{};
    if (!quic::random_cid(dcid, CID_LEN) || !quic::random_cid(scid, CID_LEN)) {
        return std::unexpected(std::string("no random source"));
    }
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = quic::now();
    switch (config_.congestion) {
    case CongestionControl::Reno: settings.cc_algo = NGTCP2_CC_ALGO_RENO; break;
    case CongestionControl::Cubic: settings.cc_algo = NGTCP2_CC_ALGO_CUBIC; break;
    case CongestionControl::Bbr: settings.cc_algo = NGTCP2_CC_ALGO_BBR; break;
    }
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    params.initial_max_stream_data_bidi_local = STREAM_WINDOW;
    params.initial_max_data = CONNECTION_WINDOW;
    params.max_idle_timeout = static_cast<ngtcp2_duration>(config_.idle_timeout.count());
    params.max_datagram_frame_size = DATAGRAM_FRAME_LIMIT;
    if (const int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path_, QUIC_VERSION_1,
                                              &callbacks, &settings, &params, nullptr, this);
        rv != 0) {
        conn_ = nullptr;
        return std::unexpected(liberr_text(rv));
    }
    ngtcp2_conn_set_tls_native_handle(conn_, session);
    ngtcp2_conn_set_keep_alive_timeout(conn_,
                                       static_cast<ngtcp2_duration>(config_.keep_alive.count()));
    return {};
}

void QuicCore::begin() {
    asio::co_spawn(socket_.get_executor(), receive_loop(shared_from_this()), asio::detached);
    asio::co_spawn(socket_.get_executor(), timer_loop(shared_from_this()), asio::detached);
    flush();
    rearm_timer();
}

// --- the loops ---------------------------------------------------------------------------

asio::awaitable<void> QuicCore::receive_loop(std::shared_ptr<QuicCore> self) {
    asio::ip::udp::endpoint sender;
    while (!self->stopped_) {
        auto [ec, n] = co_await self->socket_.async_receive_from(
            asio::buffer(self->rx_), sender, asio::experimental::as_tuple(asio::use_awaitable));
        if (self->stopped_ || ec == asio::error::operation_aborted) break;
        // Datagram sockets report errors of earlier sends here; they end nothing.
        if (ec || sender != self->peer_) continue;
        try {
            self->on_packet(std::span(self->rx_.data(), n));
        } catch (const std::exception& e) {
            self->fail({QuicCloseError::Kind::Local, 0, {}, e.what()}, nullptr);
        }
    }
}

asio::awaitable<void> QuicCore::timer_loop(std::shared_ptr<QuicCore> self) {
    while (!self->stopped_) {
        (void)co_await self->timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (self->stopped_) break;
        // A re-armed timer wakes its waiter early; only a deadline that has passed counts.
        if (Clock::now() < self->timer_.expiry()) continue;
        try {
            self->on_timer();
        } catch (const std::exception& e) {
            self->fail({QuicCloseError::Kind::Local, 0, {}, e.what()}, nullptr);
        }
    }
}

void QuicCore::on_packet(std::span<const std::uint8_t> packet) {
    switch (state_) {
    case State::Closing:
        // A peer that has not seen our close yet gets it again.
        if (!close_packet_.empty()) send_packet(close_packet_);
        return;
    case State::Draining:
    case State::Closed:
        return;
    default:
        break;
    }
    ngtcp2_pkt_info info{};
    const int rv =
        ngtcp2_conn_read_pkt(conn_, &path_, &info, packet.data(), packet.size(), quic::now());
    if (rv != 0) {
        on_read_error(rv);
    } else {
        // Established once our side of the handshake is complete (our Finished is sent): the
        // 1-RTT keys and the node's transport parameters are there, so the hello can go a
        // round trip before the node's HANDSHAKE_DONE confirms what both sides know.
        if (state_ == State::Handshaking && completed_) check_application_protocol();
        flush();
    }
    rearm_timer();
    notify();
}

void QuicCore::on_read_error(int rv) {
    if (rv == NGTCP2_ERR_DRAINING) {
        QuicCloseError error;
        if (stateless_reset_) {
            error = {QuicCloseError::Kind::PeerTransport, 0, {}, "reset by peer"};
        } else {
            const ngtcp2_ccerr& frame = *ngtcp2_conn_get_ccerr(conn_);
            error.kind = frame.type == NGTCP2_CCERR_TYPE_APPLICATION
                             ? QuicCloseError::Kind::PeerApplication
                             : QuicCloseError::Kind::PeerTransport;
            error.code = frame.error_code;
            if (frame.reason != nullptr) {
                error.reason.assign(reinterpret_cast<const char*>(frame.reason), frame.reasonlen);
            }
            error.description = quic::describe_peer_close(frame);
        }
        if (!error_) error_ = std::move(error);
        enter_draining();
        return;
    }
    ngtcp2_ccerr frame;
    ngtcp2_ccerr_default(&frame);
    if (rv == NGTCP2_ERR_CRYPTO) {
        std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
        if (alert == 0) alert = GNUTLS_A_INTERNAL_ERROR;
        ngtcp2_ccerr_set_tls_alert(&frame, alert, nullptr, 0);
        fail({QuicCloseError::Kind::Local, 0, {},
              tls_failure_.empty() ? "TLS handshake failed" : tls_failure_},
             &frame);
        return;
    }
    ngtcp2_ccerr_set_liberr(&frame, rv, nullptr, 0);
    fail({QuicCloseError::Kind::Local, 0, {}, liberr_text(rv)}, &frame);
}

void QuicCore::on_timer() {
    if (state_ == State::Closing || state_ == State::Draining) {
        if (Clock::now() >= closing_deadline_) state_ = State::Closed;
        rearm_timer();
        notify();
        return;
    }
    if (state_ == State::Closed) return;
    const int rv = ngtcp2_conn_handle_expiry(conn_, quic::now());
    if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
        // Nothing is sent on a time-out: the peer is gone or does not answer.
        if (!error_) {
            error_ = rv == NGTCP2_ERR_IDLE_CLOSE
                         ? QuicCloseError{QuicCloseError::Kind::IdleTimeout, 0, {}, "timed out"}
                         : QuicCloseError{QuicCloseError::Kind::IdleTimeout, 0, {},
                                          "handshake timed out"};
        }
        state_ = State::Closed;
        end_sending();
        rearm_timer();
        notify();
        return;
    }
    if (rv != 0) {
        ngtcp2_ccerr frame;
        ngtcp2_ccerr_default(&frame);
        ngtcp2_ccerr_set_liberr(&frame, rv, nullptr, 0);
        fail({QuicCloseError::Kind::Local, 0, {}, liberr_text(rv)}, &frame);
        return;
    }
    flush();
    rearm_timer();
    notify();
}

void QuicCore::check_application_protocol() {
    gnutls_datum_t chosen{};
    if (gnutls_alpn_get_selected_protocol(session_.get(), &chosen) == 0 &&
        std::string_view(reinterpret_cast<const char*>(chosen.data), chosen.size) ==
            config_.alpn) {
        state_ = State::Established;
        return;
    }
    ngtcp2_ccerr frame;
    ngtcp2_ccerr_default(&frame);
    ngtcp2_ccerr_set_tls_alert(
        &frame, ALERT_NO_APPLICATION_PROTOCOL, nullptr, 0);
    fail({QuicCloseError::Kind::Local, 0, {},
          util::format("the node did not agree on the application protocol {}", config_.alpn)},
         &frame);
}

void QuicCore::flush() {
    if (!open()) return;
    outgoing_.clear();
    for (auto& [id, s] : streams_) outgoing_.push_back(&s.out);
    DatagramQueue* datagrams = nullptr;
    if (state_ == State::Established) {
        datagrams_.drop_expired(Clock::now());
        datagrams = &datagrams_;
    }
    const int rv = quic::write_packets(conn_, tx_, outgoing_, datagrams,
                                       [this](std::span<const std::uint8_t> p) { send_packet(p); });
    if (rv != 0) {
        ngtcp2_ccerr frame;
        ngtcp2_ccerr_default(&frame);
        ngtcp2_ccerr_set_liberr(&frame, rv, nullptr, 0);
        fail({QuicCloseError::Kind::Local, 0, {}, liberr_text(rv)}, &frame);
    }
}

void QuicCore::send_packet(std::span<const std::uint8_t> packet) {
    // The socket does not block: a packet the system cannot take now is lost, as on the
    // network, and QUIC's recovery deals with it.
    asio::error_code ec;
    socket_.send_to(asio::buffer(packet.data(), packet.size()), peer_, 0, ec);
}

void QuicCore::fail(QuicCloseError error, const ngtcp2_ccerr* frame) {
    if (!error_) error_ = std::move(error);
    if (frame != nullptr && open()) {
        send_close(*frame);
    } else if (open()) {
        state_ = State::Closed;
        end_sending();
    }
    rearm_timer();
    notify();
}

void QuicCore::send_close(const ngtcp2_ccerr& frame) {
    ngtcp2_pkt_info info{};
    const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, nullptr, &info, tx_.data(),
                                                              tx_.size(), &frame, quic::now());
    if (n > 0) {
        close_packet_.assign(tx_.data(), tx_.data() + n);
        send_packet(close_packet_);
        state_ = State::Closing;
        closing_deadline_ = closing_deadline();
    } else {
        state_ = State::Closed;
    }
    end_sending();
    rearm_timer();
}

void QuicCore::enter_draining() {
    state_ = State::Draining;
    closing_deadline_ = closing_deadline();
    end_sending();
    rearm_timer();
}

void QuicCore::end_sending() {
    // What still waits will never go out: those datagrams failed with the connection.
    datagrams_.drop_all();
}

Clock::time_point QuicCore::closing_deadline() const {
    // Three probe time-outs, as QUIC asks of the closing and draining periods.
    return Clock::now() + 3 * std::chrono::nanoseconds(ngtcp2_conn_get_pto(conn_));
}

void QuicCore::rearm_timer() {
    if (stopped_) return;
    Clock::time_point at = Clock::time_point::max();
    if (open()) {
        at = quic::to_time_point(ngtcp2_conn_get_expiry(conn_));
    } else if (state_ == State::Closing || state_ == State::Draining) {
        at = closing_deadline_;
    }
    deadline_ = at;
    if (owner_timer_) at = Clock::time_point::max();
    if (at != timer_.expiry()) timer_.expires_at(at);
}

void QuicCore::drive_timer_from_owner(bool by_owner) {
    owner_timer_ = by_owner;
    rearm_timer();
}

void QuicCore::on_timer_deadline() {
    if (stopped_ || Clock::now() < deadline_) return;
    try {
        on_timer();
    } catch (const std::exception& e) {
        fail({QuicCloseError::Kind::Local, 0, {}, e.what()}, nullptr);
    }
}

void QuicCore::notify() {
    for (asio::steady_timer* waiter : waiters_) waiter->cancel();
}

asio::awaitable<void> QuicCore::wait_until(Clock::time_point deadline) {
    // Each waiter has a timer of its own: notify() cancels them all, the deadline ends one.
    asio::steady_timer timer(socket_.get_executor(), deadline);
    waiters_.push_back(&timer);
    struct Unregister {
        std::vector<asio::steady_timer*>& list;
        asio::steady_timer* timer;
        ~Unregister() { std::erase(list, timer); }
    } unregister{waiters_, &timer};
    (void)co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

void QuicCore::note_tls_failure() {
    const unsigned status = gnutls_session_get_verify_cert_status(session_.get());
    if (status != 0 && status != static_cast<unsigned>(-1)) {
        gnutls_datum_t text{};
        std::string detail;
        if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) == 0) {
            detail.assign(reinterpret_cast<const char*>(text.data), text.size);
            gnutls_free(text.data);
        }
        while (!detail.empty() && detail.back() == ' ') detail.pop_back();
        tls_failure_ = detail.empty() ? "invalid peer certificate"
                                      : "invalid peer certificate: " + detail;
        return;
    }
    const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
    const char* name = alert != 0
                           ? gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert))
                           : nullptr;
    tls_failure_ = name != nullptr ? util::format("TLS handshake failed: {}", name)
                                   : std::string("TLS handshake failed");
}

StreamState* QuicCore::stream(std::int64_t id) {
    const auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : &it->second;
}

std::string QuicCore::closed_text() const {
    return error_ ? error_->description : std::string("connection closed");
}

// --- ngtcp2 callbacks --------------------------------------------------------------------

int QuicCore::on_recv_crypto_data(ngtcp2_conn* conn, ngtcp2_encryption_level level,
                                  std::uint64_t offset, const std::uint8_t* data,
                                  std::size_t len, void* user_data) {
    const int rv = ngtcp2_crypto_recv_crypto_data_cb(conn, level, offset, data, len, user_data);
    if (rv != 0) {
        try {
            of(user_data).note_tls_failure();
        } catch (...) {
        }
    }
    return rv;
}

int QuicCore::on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id,
                                  std::uint64_t, const std::uint8_t* data, std::size_t len,
                                  void* user_data, void*) {
    try {
        StreamState* s = of(user_data).stream(id);
        if (s == nullptr) return 0;
        if (!s->read_released) s->received.append(reinterpret_cast<const char*>(data), len);
        if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) s->fin_received = true;
        return 0;
    } catch (...) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
}

int QuicCore::on_acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                   std::uint64_t len, void* user_data, void*) {
    if (StreamState* s = of(user_data).stream(id)) s->out.buffer.mark_acked(offset + len);
    return 0;
}

int QuicCore::on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code,
                              void* user_data, void*) {
    if (StreamState* s = of(user_data).stream(id)) s->reset_code = code;
    return 0;
}

int QuicCore::on_extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t,
                                        void* user_data, void*) {
    if (StreamState* s = of(user_data).stream(id)) s->out.blocked = false;
    return 0;
}

int QuicCore::on_lost_datagram(ngtcp2_conn*, std::uint64_t, void* user_data) {
    ++of(user_data).lost_datagrams_;
    return 0;
}

int QuicCore::on_recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t*, std::size_t,
                               void*) {
    return 0;  // the node has nothing to tell us in datagrams
}

int QuicCore::on_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*,
                                 void* user_data) {
    of(user_data).stateless_reset_ = true;
    return 0;
}

int QuicCore::on_handshake_completed(ngtcp2_conn*, void* user_data) {
    of(user_data).completed_ = true;
    return 0;
}

// --- operations of the handles -----------------------------------------------------------

asio::awaitable<std::expected<void, QuicCloseError>> QuicCore::established() {
    for (;;) {
        if (error_) co_return std::unexpected(*error_);
        if (state_ == State::Established) co_return std::expected<void, QuicCloseError>{};
        co_await wait_until(Clock::time_point::max());
    }
}

std::expected<std::int64_t, std::string> QuicCore::open_stream() {
    if (state_ != State::Established) return std::unexpected(closed_text());
    std::int64_t id = -1;
    if (const int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr); rv != 0) {
        return std::unexpected(liberr_text(rv));
    }
    streams_[id].out.id = id;
    return id;
}

bool QuicCore::send_datagram(std::span<const std::uint8_t> bytes) {
    // One the path cannot carry now would block every datagram behind it.
    if (bytes.size() > max_datagram_size().value_or(0)) return false;
    if (!datagrams_.push(bytes, Clock::now())) return false;
    flush();
    rearm_timer();
    return true;
}

std::optional<std::size_t> QuicCore::max_datagram_size() const {
    if (state_ != State::Established) return std::nullopt;
    const auto payload = quic::max_datagram_payload(conn_);
    // Every datagram may have to wait in a slot of the queue.
    if (!payload) return std::nullopt;
    return std::min(*payload, DatagramQueue::SLOT_BYTES);
}

QuicStats QuicCore::stats() const {
    QuicStats stats;
    stats.lost_packets = lost_datagrams_;
    stats.datagrams_sent = datagrams_.sent();
    stats.datagrams_dropped = datagrams_.dropped();
    stats.datagrams_waiting = datagrams_.size();
    if (conn_ != nullptr) {
        ngtcp2_conn_info stat{};
        ngtcp2_conn_get_conn_info(conn_, &stat);
        stats.rtt = std::chrono::nanoseconds(static_cast<std::int64_t>(stat.smoothed_rtt));
    }
    return stats;
}

std::optional<QuicCloseError> QuicCore::close_error() const {
    if (open()) return std::nullopt;
    return error_;
}

void QuicCore::receive_pending() {
    // Bounded, so that a flood cannot hold the caller; the receive loop takes the rest.
    constexpr int MOST = 64;
    for (int i = 0; i < MOST && !stopped_; ++i) {
        asio::ip::udp::endpoint sender;
        asio::error_code ec;
        const std::size_t n = socket_.receive_from(asio::buffer(rx_), sender, 0, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) break;
        if (ec || sender != peer_) continue;
        on_packet(std::span(rx_.data(), n));
    }
}

void QuicCore::close(std::uint64_t code, std::string_view reason) {
    if (!open()) return;
    if (!error_) {
        error_ = QuicCloseError{QuicCloseError::Kind::Local, code, std::string(reason),
                                "closed by this side"};
    }
    ngtcp2_ccerr frame;
    ngtcp2_ccerr_default(&frame);
    ngtcp2_ccerr_set_application_error(
        &frame, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
    send_close(frame);
    notify();
}

asio::awaitable<void> QuicCore::wait_for_end(Clock::duration limit) {
    // What has already arrived first: on a busy machine the timer may otherwise win.
    receive_pending();
    const Clock::time_point deadline = Clock::now() + limit;
    while (open() && !stopped_ && Clock::now() < deadline) co_await wait_until(deadline);
}

asio::awaitable<void> QuicCore::wait_closed(Clock::duration limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (state_ != State::Closed && Clock::now() < deadline) {
        co_await wait_until(deadline);
    }
}

void QuicCore::shutdown() {
    if (stopped_) return;
    if (open()) {
        if (!error_) {
            error_ = QuicCloseError{QuicCloseError::Kind::Local, 0, {}, "closed by this side"};
        }
        ngtcp2_ccerr frame;
        ngtcp2_ccerr_default(&frame);
        ngtcp2_ccerr_set_application_error(&frame, 0, nullptr, 0);
        send_close(frame);
    }
    stopped_ = true;
    state_ = State::Closed;
    end_sending();
    asio::error_code ec;
    socket_.close(ec);
    timer_.cancel();
    notify();
}

asio::awaitable<std::expected<std::size_t, std::string>> QuicCore::write_stream(
    std::int64_t id, std::span<const std::uint8_t> bytes) {
    StreamState* s = stream(id);
    if (!open() || s == nullptr) co_return std::unexpected(closed_text());
    if (s->out.shut) co_return std::unexpected(std::string("the node stopped the stream"));
    s->out.buffer.append(bytes);
    flush();
    rearm_timer();
    co_return bytes.size();
}

asio::awaitable<std::expected<std::size_t, std::string>> QuicCore::read_stream(
    std::int64_t id, std::span<std::uint8_t> buffer) {
    for (;;) {
        StreamState* s = stream(id);
        if (s == nullptr) co_return std::unexpected(closed_text());
        if (!s->received.empty()) {
            const std::size_t n = std::min(buffer.size(), s->received.size());
            std::memcpy(buffer.data(), s->received.data(), n);
            s->received.erase(0, n);
            // Credit goes back as the bytes are read, so the window bounds what we buffer.
            if (open()) {
                ngtcp2_conn_extend_max_stream_offset(conn_, id, n);
                ngtcp2_conn_extend_max_offset(conn_, n);
                flush();
                rearm_timer();
            }
            co_return n;
        }
        if (s->reset_code) {
            co_return std::unexpected(
                util::format("the node reset the stream (error {})", *s->reset_code));
        }
        if (s->fin_received) co_return std::size_t{0};
        if (!open() || stopped_) co_return std::unexpected(closed_text());
        co_await wait_until(Clock::time_point::max());
    }
}

void QuicCore::release_read(std::int64_t id) {
    StreamState* s = stream(id);
    if (s == nullptr || s->read_released) return;
    s->read_released = true;
    s->received.clear();
    if (open() && !stopped_ && !s->fin_received && !s->reset_code) {
        ngtcp2_conn_shutdown_stream_read(conn_, 0, id, 0);
        flush();
        rearm_timer();
    }
}

}  // namespace detail

// --- public handles ----------------------------------------------------------------------

QuicStreamWriter::QuicStreamWriter(std::shared_ptr<detail::QuicCore> core, std::int64_t id)
    : core_(std::move(core)), id_(id) {}

asio::awaitable<std::expected<std::size_t, std::string>> QuicStreamWriter::write_some(
    std::span<const std::uint8_t> bytes) {
    return core_->write_stream(id_, bytes);
}

QuicStreamReader::QuicStreamReader(std::shared_ptr<detail::QuicCore> core, std::int64_t id)
    : core_(std::move(core)), id_(id) {}

QuicStreamReader::~QuicStreamReader() {
    if (core_) core_->release_read(id_);
}

asio::awaitable<std::expected<std::size_t, std::string>> QuicStreamReader::read_some(
    std::span<std::uint8_t> buffer) {
    return core_->read_stream(id_, buffer);
}

std::expected<QuicConnection, std::string> QuicConnection::start(
    asio::ip::udp::socket socket, const asio::ip::udp::endpoint& peer,
    std::string_view server_name, const ClientConfig& config) {
    auto core = std::make_shared<detail::QuicCore>(std::move(socket), peer, config,
                                                   std::string(server_name));
    if (auto ok = core->init(); !ok) return std::unexpected(ok.error());
    core->begin();
    return QuicConnection(std::move(core));
}

QuicConnection::QuicConnection(std::shared_ptr<detail::QuicCore> core) : core_(std::move(core)) {}
QuicConnection::QuicConnection(QuicConnection&&) noexcept = default;

QuicConnection& QuicConnection::operator=(QuicConnection&& other) noexcept {
    if (this != &other) {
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
