// The state of one QUIC client connection behind the handles of quic.hpp, shared by the files
// that each hold one concern of it: quic_core.cpp drives ngtcp2 (socket, timer, packets in
// and out, datagrams), quic_tls.cpp sets the connection up (TLS, trust, application
// protocol), quic_close.cpp ends it (closing and draining), quic_streams.cpp keeps its
// streams. The packet writer itself is quic::write_packets (packet_writer.hpp).
#pragma once

#include "plugin/client/config.hpp"
#include "plugin/client/datagram_queue.hpp"
#include "plugin/client/packet_writer.hpp"
#include "plugin/client/quic.hpp"
#include "plugin/client/quic_common.hpp"
#include "util/format.hpp"

#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tonvera::client::detail {

using Clock = std::chrono::steady_clock;

// Length in bytes of both connection IDs that init draws at random, the destination one and the
// source one.
inline constexpr std::size_t CID_LEN = 16;
// Receive windows: the control stream carries one reply frame of at most 65540 bytes.
inline constexpr std::uint64_t STREAM_WINDOW = 256 * 1024;
// Connection-wide receive credit, four STREAM_WINDOWs' worth; read_stream hands back credit on
// this window and on the stream's window for each byte it reads, so these two windows bound the
// unread data the client holds.
inline constexpr std::uint64_t CONNECTION_WINDOW = 1024 * 1024;
// The largest DATAGRAM frame accepted, advertised to the peer as max_datagram_frame_size.
inline constexpr std::uint64_t DATAGRAM_FRAME_LIMIT = 65535;
// Size of rx_, the receive buffer.
inline constexpr std::size_t RX_BUFFER = 65536;
// Size of tx_, the transmit buffer.
inline constexpr std::size_t TX_BUFFER = 2048;
// TLS alert that check_application_protocol puts in the close frame when the node picked no
// protocol or one other than config_.alpn.
inline constexpr std::uint8_t ALERT_NO_APPLICATION_PROTOCOL = 120;
// QUIC version 1 (ngtcp2's macro for it is a C cast).
inline constexpr std::uint32_t QUIC_VERSION_1 = 0x00000001;

// Turns an ngtcp2 error code into the text that init and open_stream return to callers.
inline std::string liberr_text(int rv) {
    return util::format("QUIC failure ({})", ngtcp2_strerror(rv));
}

// Lets session_ own a GnuTLS session through unique_ptr, freeing it with gnutls_deinit.
struct GnutlsSessionDeleter {
    void operator()(gnutls_session_t s) const { gnutls_deinit(s); }
};

// The per-stream record in streams_, keyed by stream id. The ngtcp2 callbacks fill it in, and
// read_stream, write_stream and release_read read it and clear it.
struct StreamState {
    quic::OutgoingStream out;
    std::string received;  // arrived and not yet read
    bool fin_received = false;
    // Set by on_stream_reset. read_stream reports this code only once received has been drained,
    // so bytes that came before the reset are still delivered.
    std::optional<std::uint64_t> reset_code;
    // Set by release_read. From then on, on_recv_stream_data drops incoming bytes instead of
    // buffering them, but still records FIN.
    bool read_released = false;
};

// Held through shared_ptr so that the receive and timer coroutines, which take a shared_ptr, keep
// it alive. init passes this as user data to ngtcp2 and to the TLS conn_ref, and path_ points into
// the object's own address fields, so the object must stay at one address. That is why copying is
// deleted. init must succeed before begin or any handle call uses conn_.
class QuicCore : public std::enable_shared_from_this<QuicCore> {
public:
    // open() is true only for Handshaking and Established. Closing and Draining follow a close,
    // and Closed is final.
    enum class State { Handshaking, Established, Closing, Draining, Closed };

    // The timer is created with a time_point::max() expiry, so nothing is due until rearm_timer
    // sets a deadline. The datagram queue takes its slot count and age limit from the config.
    QuicCore(asio::ip::udp::socket socket, const asio::ip::udp::endpoint& peer,
             const ClientConfig& config, std::string server_name)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor(), Clock::time_point::max()),
          peer_(peer),
          config_(config),
          server_name_(std::move(server_name)),
          datagrams_(config.send_queue_slots,
                     std::chrono::duration_cast<Clock::duration>(config.send_queue_age)) {}

    // conn_ is still null if init failed or never ran, so only a connection that was created gets
    // deleted. session_, a member, is destroyed only after this body has run, so it outlives
    // conn_, which uses it.
    ~QuicCore() {
        if (conn_ != nullptr) ngtcp2_conn_del(conn_);
    }

    QuicCore(const QuicCore&) = delete;
    QuicCore& operator=(const QuicCore&) = delete;

    std::expected<void, std::string> init();
    void begin();

    // Gate for writing to streams and for handing back read credit; in Closing and Draining
    // neither happens.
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
    // Static trampolines that ngtcp2 calls with this object as user_data; of() turns that pointer
    // back into the QuicCore.
    static int on_recv_crypto_data(ngtcp2_conn* conn, ngtcp2_encryption_level level,
                                   std::uint64_t offset, const std::uint8_t* data, std::size_t len,
                                   void* user_data);
    static int on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id,
                                   std::uint64_t offset, const std::uint8_t* data, std::size_t len,
                                   void* user_data, void*);
    static int on_acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                    std::uint64_t len, void* user_data, void*);
    static int on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t final_size,
                               std::uint64_t code, void* user_data, void*);
    static int on_extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t max,
                                         void* user_data, void*);
    static int on_lost_datagram(ngtcp2_conn*, std::uint64_t id, void* user_data);
    static int on_recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t*, std::size_t,
                                void*);
    static int on_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user_data);
    static int on_handshake_completed(ngtcp2_conn*, void* user_data);

    asio::ip::udp::socket socket_;
    asio::steady_timer timer_;
    Clock::time_point deadline_ = Clock::time_point::max();  // what timer_ is for
    bool owner_timer_ = false;  // the owner waits for deadline_; timer_ stays unarmed
    asio::ip::udp::endpoint peer_;
    ClientConfig config_;
    std::string server_name_;

    // Storage that path_.local and path_.remote point into. ngtcp2 keeps path_, so these fields
    // must not move while conn_ lives.
    ngtcp2_sockaddr_union local_addr_{};
    ngtcp2_sockaddr_union remote_addr_{};
    ngtcp2_path path_{};
    // Set as the GnuTLS session's pointer so that ngtcp2's GnuTLS crypto callbacks can reach conn_
    // through this object.
    ngtcp2_crypto_conn_ref conn_ref_{};
    // Created in init and handed to conn_ as its TLS native handle.
    std::unique_ptr<gnutls_session_int, GnutlsSessionDeleter> session_;
    // Created by init, deleted by the destructor, and null until init succeeds.
    ngtcp2_conn* conn_ = nullptr;

    State state_ = State::Handshaking;
    bool stopped_ = false;  // the owner is gone: the loops end
    std::optional<QuicCloseError> error_;
    // Message written by note_tls_failure when ngtcp2 rejects handshake crypto data.
    std::string tls_failure_;
    bool stateless_reset_ = false;
    // Set by on_handshake_completed.
    bool completed_ = false;
    std::vector<std::uint8_t> close_packet_;
    Clock::time_point closing_deadline_ = Clock::time_point::max();

    // Only streams opened through open_stream have an entry here; callbacks for any other stream
    // id find nothing and do nothing.
    std::map<std::int64_t, StreamState> streams_;
    std::vector<quic::OutgoingStream*> outgoing_;  // the packet writer's view, reused
    DatagramQueue datagrams_;
    std::uint64_t lost_datagrams_ = 0;
    std::vector<asio::steady_timer*> waiters_;

    std::array<std::uint8_t, RX_BUFFER> rx_{};
    std::array<std::uint8_t, TX_BUFFER> tx_{};
};

}  // namespace tonvera::client::detail
