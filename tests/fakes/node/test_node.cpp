/*
 * Runs a QUIC server on a UDP socket, built on ngtcp2 and GnuTLS, with its own thread driving an
 * io_context. A packet from an unknown client that ngtcp2 accepts starts a Connection, which
 * copies the current script, is found through by_cid by each of its connection IDs, and runs its
 * script steps as the client's hello frame, datagrams and stream arrive. What tests observe
 * (handshakes, hellos, datagrams, closes and the connection count) goes into record under the
 * mutex and wakes changed; by_cid, connections and each Connection are used only on the io thread,
 * and by the destructor after it has joined. The node_steps helpers build the steps, sending
 * frames with a 4-byte big-endian length prefix.
 */
#include "tests/fakes/node/test_node.hpp"

#include "plugin/client/packet_writer.hpp"
#include "plugin/client/quic_common.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace tonvera::testing {

namespace quic = client::quic;

namespace node_steps {

// Waits until the client's first length-prefixed frame has fully arrived on the stream.
NodeStep await_hello() { return {NodeStep::Kind::AwaitHello, {}, 0, {}, 0}; }
NodeStep await_datagrams(std::size_t count) {
    return {NodeStep::Kind::AwaitDatagrams, {}, 0, {}, count};
}
NodeStep send_raw(std::string bytes) { return {NodeStep::Kind::Send, std::move(bytes), 0, {}, 0}; }
// Prefixes the body with its length as 4 big-endian bytes: a 300-byte body starts with 00 00 01
// 2C.
NodeStep send_frame(std::string_view body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string bytes{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                      static_cast<char>(n >> 8), static_cast<char>(n)};
    bytes.append(body);
    return send_raw(std::move(bytes));
}
// welcome(2) sends {"type":"welcome","protocol_version":2}.
NodeStep welcome(unsigned version) {
    return send_frame(R"({"type":"welcome","protocol_version":)" + std::to_string(version) + "}");
}
// The code and the message are inserted as given, so they must hold nothing that needs JSON
// escaping.
NodeStep error(std::string_view code, std::string_view message) {
    return send_frame(R"({"type":"error","code":")" + std::string(code) + R"(","message":")" +
                      std::string(message) + R"("})");
}
// An application-level connection close with this code and reason, sent once the stream's queued
// bytes are out.
NodeStep close(std::uint64_t code, std::string reason) {
    return {NodeStep::Kind::Close, {}, code, std::move(reason), 0};
}
NodeStep reset_stream(std::uint64_t code) { return {NodeStep::Kind::ResetStream, {}, code, {}, 0}; }
NodeStep end_stream() { return {NodeStep::Kind::EndStream, {}, 0, {}, 0}; }
NodeStep go_silent() { return {NodeStep::Kind::GoSilent, {}, 0, {}, 0}; }

}  // namespace node_steps

namespace {

using Clock = std::chrono::steady_clock;

// The length of every connection ID the node chooses; decoding a short-header packet needs it,
// since such packets carry no ID length.
constexpr std::size_t SCID_LEN = 16;

[[noreturn]] void die(const char* what, const char* detail) {
    std::fprintf(stderr, "test node: %s: %s\n", what, detail);
    std::abort();
}

// Raw ID bytes as a map key.
std::string cid_key(const std::uint8_t* data, std::size_t len) {
    return std::string(reinterpret_cast<const char*>(data), len);
}

}  // namespace

struct TestNode::Impl {
    class Connection;

    NodeOptions options;
    asio::io_context io;
    asio::ip::udp::socket socket{io};
    asio::ip::udp::endpoint local;
    ngtcp2_sockaddr_union local_addr{};
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_priority_t priority = nullptr;
    // One buffer serves every receive; 65536 bytes hold any UDP payload.
    std::array<std::uint8_t, 65536> rx{};
    asio::ip::udp::endpoint sender;

    // Each active connection ID maps to its connection, so several keys can share one. connections
    // keeps every connection alive until the node is destroyed, closed ones included.
    std::map<std::string, std::shared_ptr<Connection>> by_cid;
    std::vector<std::shared_ptr<Connection>> connections;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    NodeRecord record;
    // The script each new connection copies; set_script changes only connections made after it.
    NodeScript script;

    std::thread thread;

    explicit Impl(NodeOptions opts);
    ~Impl();

    void receive();
    void on_datagram(std::span<const std::uint8_t> packet, const asio::ip::udp::endpoint& from);
    // Send errors are ignored; a datagram that isn't sent is simply lost, as on a network.
    void send_to(std::span<const std::uint8_t> packet, const asio::ip::udp::endpoint& to) {
        asio::error_code ec;
        socket.send_to(asio::buffer(packet.data(), packet.size()), to, 0, ec);
    }
    // Changes the record under the lock and notifies after unlocking, so woken waiters find the
    // lock free.
    template <class F>
    void update(F&& f) {
        {
            const std::lock_guard lock(mutex);
            f(record);
        }
        changed.notify_all();
    }
};

class TestNode::Impl::Connection {
public:
    Connection(Impl& node, std::size_t index, NodeScript script,
               const asio::ip::udp::endpoint& remote)
        : node_(node),
          index_(index),
          script_(std::move(script)),
          remote_(remote),
          timer_(node.io) {}

    ~Connection() {
        if (conn_ != nullptr) ngtcp2_conn_del(conn_);
        if (session_ != nullptr) gnutls_deinit(session_);
    }

    // The remote address is copied into a member because path_ points at it for the connection's
    // whole life. conn_ref_ lets ngtcp2's GnuTLS glue find conn_ from the TLS session. Any failure
    // returns false and on_datagram drops the connection.
    bool init(const ngtcp2_pkt_hd& hd) {
        std::memcpy(&remote_addr_, remote_.data(), remote_.size());
        path_.local =
            ngtcp2_addr{&node_.local_addr.sa, static_cast<ngtcp2_socklen>(node_.local.size())};
        path_.remote = ngtcp2_addr{&remote_addr_.sa, static_cast<ngtcp2_socklen>(remote_.size())};
        conn_ref_.get_conn = [](ngtcp2_crypto_conn_ref* ref) {
            return static_cast<Connection*>(ref->user_data)->conn_;
        };
        conn_ref_.user_data = this;

        // QUIC's TLS has no EndOfEarlyData message.
        if (gnutls_init(&session_, GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET |
                                       GNUTLS_NO_END_OF_EARLY_DATA) != 0) {
            return false;
        }
        gnutls_priority_set(session_, node_.priority);
        if (ngtcp2_crypto_gnutls_configure_server_session(session_) != 0) return false;
        gnutls_session_set_ptr(session_, &conn_ref_);
        gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, node_.credentials);
        // At most one ALPN name is offered, the one from the options; an empty name offers none.
        if (!node_.options.alpn.empty()) {
            const gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(node_.options.alpn.data()),
                                      static_cast<unsigned>(node_.options.alpn.size())};
            gnutls_alpn_set_protocols(session_, &alpn, 1, 0);
        }

        ngtcp2_callbacks callbacks{};
        quic::set_common_callbacks(callbacks);
        callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        callbacks.handshake_completed = on_handshake_completed;
        callbacks.recv_stream_data = on_recv_stream_data;
        callbacks.acked_stream_data_offset = on_acked_stream_data;
        callbacks.stream_open = on_stream_open;
        callbacks.get_new_connection_id = on_new_connection_id;
        callbacks.remove_connection_id = on_remove_connection_id;
        callbacks.recv_datagram = on_recv_datagram;

        ngtcp2_cid scid{};
        if (!quic::random_cid(scid, SCID_LEN)) return false;
        ngtcp2_settings settings;
        ngtcp2_settings_default(&settings);
        settings.initial_ts = quic::now();
        ngtcp2_transport_params params;
        ngtcp2_transport_params_default(&params);
        // Up to 4 client bidirectional streams, 256 KiB of credit per stream and 1 MiB per
        // connection. The idle timeout is in nanoseconds, so 30 s becomes 30000000000.
        params.initial_max_streams_bidi = 4;
        params.initial_max_stream_data_bidi_remote = 256 * 1024;
        params.initial_max_data = 1024 * 1024;
        params.max_idle_timeout = static_cast<ngtcp2_duration>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(node_.options.idle_timeout)
                .count());
        // Without a size the node announces 0, which tells the client it takes no DATAGRAM frames.
        params.max_datagram_frame_size = node_.options.max_datagram_frame_size.value_or(0);
        // The client's first destination ID is echoed back in the transport parameters, which the
        // client checks.
        params.original_dcid = hd.dcid;
        params.original_dcid_present = 1;
        if (ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &path_, hd.version, &callbacks,
                                   &settings, &params, nullptr, this) != 0) {
            conn_ = nullptr;
            return false;
        }
        ngtcp2_conn_set_tls_native_handle(conn_, session_);
        // Both the node's own ID and the client's original destination ID route here, since the
        // client's first packets still carry the original.
        cids_.push_back(cid_key(scid.data, scid.datalen));
        cids_.push_back(cid_key(hd.dcid.data, hd.dcid.datalen));
        return true;
    }

    const std::vector<std::string>& cids() const { return cids_; }

    void on_packet(std::span<const std::uint8_t> packet) {
        // A connection in the Closing state answers every packet with its stored close packet.
        if (silent_ || state_ == State::Draining || state_ == State::Done) return;
        if (state_ == State::Closing) {
            node_.send_to(close_packet_, remote_);
            return;
        }
        ngtcp2_pkt_info info{};
        const int rv =
            ngtcp2_conn_read_pkt(conn_, &path_, &info, packet.data(), packet.size(), quic::now());
        // The client closed: its error type, code and reason are recorded, and the connection
        // drains for 3 PTO before it is Done.
        if (rv == NGTCP2_ERR_DRAINING) {
            const ngtcp2_ccerr& error = *ngtcp2_conn_get_ccerr(conn_);
            NodeClose close{
                index_, error.type == NGTCP2_CCERR_TYPE_APPLICATION, error.error_code,
                error.reason != nullptr
                    ? std::string(reinterpret_cast<const char*>(error.reason), error.reasonlen)
                    : std::string()};
            node_.update([&](NodeRecord& r) { r.closes.push_back(std::move(close)); });
            state_ = State::Draining;
            arm_timer();
            return;
        }
        if (rv != 0) {
            ngtcp2_ccerr error;
            ngtcp2_ccerr_default(&error);
            // A TLS failure is reported to the client as its TLS alert; other errors as ngtcp2
            // library errors.
            if (rv == NGTCP2_ERR_CRYPTO) {
                ngtcp2_ccerr_set_tls_alert(&error, ngtcp2_conn_get_tls_alert(conn_), nullptr, 0);
            } else {
                ngtcp2_ccerr_set_liberr(&error, rv, nullptr, 0);
            }
            send_close(error);
            return;
        }
        // A good packet may let the script advance; queued data and acknowledgements then go out
        // and the timer is set again.
        run_script();
        flush();
        arm_timer();
    }

    void on_timer() {
        if (silent_ || state_ == State::Done) return;
        // The end of the Closing or Draining wait finishes the connection.
        if (state_ != State::Open) {
            state_ = State::Done;
            return;
        }
        const int rv = ngtcp2_conn_handle_expiry(conn_, quic::now());
        if (rv != 0) {
            state_ = State::Done;  // idle time-out or a failure: the node forgets the client
            return;
        }
        run_script();  // a step may wait for what pacing held back
        flush();
        arm_timer();
    }

    // Later packets and timer firings do nothing once the state is Done.
    void stop() {
        timer_.cancel();
        state_ = State::Done;
    }

private:
    enum class State { Open, Closing, Draining, Done };

    static Connection& of(void* user_data) { return *static_cast<Connection*>(user_data); }

    // Steps run in order. A step that can't run yet returns without advancing and is tried again
    // on the next packet or timer. Send, EndStream and ResetStream wait for the client's stream;
    // Close and GoSilent wait until all queued bytes are in packets. With [await_hello, welcome,
    // close], the close follows the welcome.
    void run_script() {
        while (step_ < script_.size() && state_ == State::Open && !silent_) {
            const NodeStep& step = script_[step_];
            switch (step.kind) {
                case NodeStep::Kind::AwaitHello:
                    if (!hello_seen_) return;
                    break;
                case NodeStep::Kind::AwaitDatagrams:
                    if (datagrams_ < step.count) return;
                    break;
                case NodeStep::Kind::Send:
                    if (stream_.id < 0) return;
                    stream_.buffer.append(
                        std::span(reinterpret_cast<const std::uint8_t*>(step.bytes.data()),
                                  step.bytes.size()));
                    break;
                case NodeStep::Kind::EndStream:
                    if (stream_.id < 0) return;
                    stream_.buffer.finish();
                    break;
                case NodeStep::Kind::ResetStream:
                    if (stream_.id < 0) return;
                    // Flags 0; the code is the one the client sees in its RESET_STREAM.
                    ngtcp2_conn_shutdown_stream_write(conn_, 0, stream_.id, step.code);
                    break;
                case NodeStep::Kind::Close: {
                    // What the script sent before goes out first.
                    if (!flushed()) return;
                    ngtcp2_ccerr error;
                    ngtcp2_ccerr_default(&error);
                    ngtcp2_ccerr_set_application_error(
                        &error, step.code,
                        reinterpret_cast<const std::uint8_t*>(step.reason.data()),
                        step.reason.size());
                    // step_ moves on before the close, because the state then leaves Open and the
                    // loop can't advance.
                    ++step_;
                    send_close(error);
                    return;
                }
                case NodeStep::Kind::GoSilent:
                    if (!flushed()) return;
                    // From here the node neither answers nor times out, so the client sees only
                    // silence.
                    silent_ = true;
                    stop();
                    ++step_;
                    return;
            }
            ++step_;
        }
    }

    // Whether the stream's bytes so far have all been written into packets; pacing may hold
    // some back until the connection's timer.
    bool flushed() {
        // A flush that fails closes the connection, and then this reports false, which stops the
        // script.
        flush();
        return state_ == State::Open && !stream_.buffer.has_unsent();
    }

    void flush() {
        if (state_ != State::Open || silent_) return;
        std::array<quic::OutgoingStream*, 1> streams{&stream_};
        // The stream is offered only once the client has opened one; until then only control and
        // acknowledgement packets go out.
        const std::span<quic::OutgoingStream* const> outgoing =
            stream_.id >= 0 ? std::span<quic::OutgoingStream* const>(streams)
                            : std::span<quic::OutgoingStream* const>();
        const int rv = quic::write_packets(conn_, tx_, outgoing, nullptr,
                                           [this](auto packet) { node_.send_to(packet, remote_); });
        if (rv != 0) {
            ngtcp2_ccerr error;
            ngtcp2_ccerr_default(&error);
            ngtcp2_ccerr_set_liberr(&error, rv, nullptr, 0);
            send_close(error);
        }
    }

    // The close packet is written once and kept for repeats. If none could be written the
    // connection is Done at once.
    void send_close(const ngtcp2_ccerr& error) {
        const ngtcp2_ssize n = ngtcp2_conn_write_connection_close(
            conn_, nullptr, nullptr, tx_.data(), tx_.size(), &error, quic::now());
        if (n > 0) {
            close_packet_.assign(tx_.data(), tx_.data() + n);
            node_.send_to(close_packet_, remote_);
            state_ = State::Closing;
        } else {
            state_ = State::Done;
        }
        arm_timer();
    }

    // Open connections wake at ngtcp2's next expiry; Closing and Draining ones at 3 PTO from now;
    // Done ones at time_point::max, never in practice. The same deadline isn't set twice, and
    // firing resets armed_ to min so the next call always sets one. Setting a new expiry cancels
    // the pending wait, whose handler then sees an error code; alive_ stops handlers that run
    // after stop.
    void arm_timer() {
        Clock::time_point at = Clock::time_point::max();
        if (state_ == State::Open) {
            at = quic::to_time_point(ngtcp2_conn_get_expiry(conn_));
        } else if (state_ == State::Closing || state_ == State::Draining) {
            at = Clock::now() + 3 * std::chrono::nanoseconds(ngtcp2_conn_get_pto(conn_));
        }
        if (at == armed_) return;
        armed_ = at;
        timer_.expires_at(at);
        timer_.async_wait([this, self = alive_](const asio::error_code& ec) {
            if (ec || !*self) return;
            armed_ = Clock::time_point::min();
            on_timer();
        });
    }

    // Counts completed handshakes over all connections.
    static int on_handshake_completed(ngtcp2_conn*, void* user_data) {
        of(user_data).node_.update([](NodeRecord& r) { ++r.handshakes; });
        return 0;
    }

    static int on_stream_open(ngtcp2_conn*, std::int64_t id, void* user_data) {
        Connection& c = of(user_data);
        // The client's first bidirectional stream becomes the script's stream; later ones are
        // ignored apart from flow control.
        if (c.stream_.id < 0 && ngtcp2_is_bidi_stream(id)) c.stream_.id = id;
        return 0;
    }

    static int on_recv_stream_data(ngtcp2_conn* conn, std::uint32_t, std::int64_t id, std::uint64_t,
                                   const std::uint8_t* data, std::size_t len, void* user_data,
                                   void*) {
        Connection& c = of(user_data);
        // Credit is returned for every stream's data as it arrives, so the client never stalls on
        // flow control.
        ngtcp2_conn_extend_max_stream_offset(conn, id, len);
        ngtcp2_conn_extend_max_offset(conn, len);
        if (id != c.stream_.id || c.hello_seen_) return 0;
        c.received_.append(reinterpret_cast<const char*>(data), len);
        // Only the first frame is kept: 00 00 00 05 followed by 5 bytes gives a 5-byte hello. Data
        // after it is not stored.
        if (c.received_.size() < 4) return 0;
        const auto* p = reinterpret_cast<const std::uint8_t*>(c.received_.data());
        const std::size_t body = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                                 (std::size_t{p[2]} << 8) | std::size_t{p[3]};
        if (c.received_.size() < 4 + body) return 0;
        c.hello_seen_ = true;
        std::string hello = c.received_.substr(4, body);
        c.node_.update([&](NodeRecord& r) { r.hellos.push_back(std::move(hello)); });
        return 0;
    }

    static int on_acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset,
                                    std::uint64_t len, void* user_data, void*) {
        Connection& c = of(user_data);
        // The end offset of each acknowledged range on the script's stream goes to its buffer.
        if (id == c.stream_.id) c.stream_.buffer.mark_acked(offset + len);
        return 0;
    }

    static int on_recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data,
                                std::size_t len, void* user_data) {
        Connection& c = of(user_data);
        // Counted for AwaitDatagrams and recorded with the arrival time.
        ++c.datagrams_;
        NodeDatagram datagram{c.index_, std::vector<std::uint8_t>(data, data + len), Clock::now()};
        c.node_.update([&](NodeRecord& r) { r.datagrams.push_back(std::move(datagram)); });
        return 0;
    }

    static int on_new_connection_id(ngtcp2_conn* conn, ngtcp2_cid* cid, std::uint8_t* token,
                                    std::size_t cidlen, void* user_data) {
        const int rv = quic::new_connection_id(conn, cid, token, cidlen, user_data);
        if (rv == 0) {
            Connection& c = of(user_data);
            // The new ID is registered so packets that carry it reach this connection.
            c.node_.by_cid[cid_key(cid->data, cid->datalen)] = c.self_.lock();
        }
        return rv;
    }

    static int on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
        of(user_data).node_.by_cid.erase(cid_key(cid->data, cid->datalen));
        return 0;
    }

public:
    // self_ is weak so the Connection doesn't own itself; by_cid and connections own it. alive_ is
    // shared with pending timer handlers, which check it before touching the Connection.
    std::weak_ptr<Connection> self_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

private:
    Impl& node_;
    std::size_t index_;
    NodeScript script_;
    asio::ip::udp::endpoint remote_;
    asio::steady_timer timer_;
    Clock::time_point armed_ = Clock::time_point::min();

    ngtcp2_sockaddr_union remote_addr_{};
    ngtcp2_path path_{};
    ngtcp2_crypto_conn_ref conn_ref_{};
    gnutls_session_t session_ = nullptr;
    ngtcp2_conn* conn_ = nullptr;
    std::vector<std::string> cids_;

    State state_ = State::Open;
    bool silent_ = false;
    std::size_t step_ = 0;
    bool hello_seen_ = false;
    std::string received_;
    std::size_t datagrams_ = 0;
    quic::OutgoingStream stream_;
    std::vector<std::uint8_t> close_packet_;
    std::array<std::uint8_t, 2048> tx_{};
};

TestNode::Impl::Impl(NodeOptions opts) : options(std::move(opts)), script(options.script) {
    // Binding may throw (no IPv6 here, port taken): it comes before anything needs releasing.
    const asio::ip::udp::endpoint bind_to(asio::ip::make_address(options.host), options.port);
    // The socket is non-blocking, and all receiving is done through asio's asynchronous calls.
    socket.open(bind_to.protocol());
    socket.bind(bind_to);
    socket.non_blocking(true);
    local = socket.local_endpoint();
    std::memcpy(&local_addr, local.data(), local.size());

    // Without a certificate in the options the node presents the test CA's localhost certificate.
    const CertAndKey certificate = options.certificate.value_or(TestPki::get().localhost);
    if (gnutls_certificate_allocate_credentials(&credentials) != 0) die("credentials", "");
    const gnutls_datum_t cert{
        reinterpret_cast<unsigned char*>(const_cast<char*>(certificate.cert_pem.data())),
        static_cast<unsigned>(certificate.cert_pem.size())};
    const gnutls_datum_t key{
        reinterpret_cast<unsigned char*>(const_cast<char*>(certificate.key_pem.data())),
        static_cast<unsigned>(certificate.key_pem.size())};
    if (const int rc =
            gnutls_certificate_set_x509_key_mem(credentials, &cert, &key, GNUTLS_X509_FMT_PEM);
        rc < 0) {
        die("certificate", gnutls_strerror(rc));
    }
    if (const int rc = gnutls_priority_init(&priority, quic::TLS13_PRIORITY, nullptr); rc < 0) {
        die("priority", gnutls_strerror(rc));
    }

    // The first receive is queued before the thread starts running the io_context.
    receive();
    thread = std::thread([this] { io.run(); });
}

// Teardown is posted to the io thread so it can't run alongside a handler. Clearing alive_ stops
// queued timer handlers, closing the socket aborts the pending receive, and stop ends run. The
// connections, with their ngtcp2 and GnuTLS sessions, are released after the join and before the
// priority and credentials they use.
TestNode::Impl::~Impl() {
    asio::post(io, [this] {
        for (auto& c : connections) {
            *c->alive_ = false;
            c->stop();
        }
        asio::error_code ec;
        socket.close(ec);
        io.stop();
    });
    thread.join();
    connections.clear();
    by_cid.clear();
    gnutls_priority_deinit(priority);
    gnutls_certificate_free_credentials(credentials);
}

// Receiving restarts after every datagram and after any error except operation_aborted, which the
// socket's close causes and which ends the loop.
void TestNode::Impl::receive() {
    socket.async_receive_from(asio::buffer(rx), sender,
                              [this](const asio::error_code& ec, std::size_t n) {
                                  if (ec == asio::error::operation_aborted) return;
                                  if (!ec) on_datagram(std::span(rx.data(), n), sender);
                                  receive();
                              });
}

void TestNode::Impl::on_datagram(std::span<const std::uint8_t> packet,
                                 const asio::ip::udp::endpoint& from) {
    ngtcp2_version_cid vc{};
    // Packets whose version and IDs can't be decoded are dropped.
    if (ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), SCID_LEN) != 0) return;
    const auto found = by_cid.find(cid_key(vc.dcid, vc.dcidlen));
    if (found != by_cid.end()) {
        // A shared copy keeps the connection alive, since on_packet can erase its entries from
        // by_cid.
        const std::shared_ptr<Connection> c = found->second;  // the map may change meanwhile
        c->on_packet(packet);
        return;
    }
    ngtcp2_pkt_hd hd{};
    // A packet for an unknown ID starts a connection only if ngtcp2 accepts it as a client's first
    // packet; anything else is dropped.
    if (ngtcp2_accept(&hd, packet.data(), packet.size()) != 0) return;
    NodeScript connection_script;
    std::size_t index = 0;
    {
        const std::lock_guard lock(mutex);
        // The script and index are read under the lock because set_script and record can run on
        // test threads; the first connection gets index 0.
        connection_script = script;
        index = record.connections;
    }
    auto c = std::make_shared<Connection>(*this, index, std::move(connection_script), from);
    c->self_ = c;
    if (!c->init(hd)) return;
    // Only connections whose setup succeeded are counted.
    update([](NodeRecord& r) { ++r.connections; });
    connections.push_back(c);
    for (const std::string& cid : c->cids()) by_cid[cid] = c;
    c->on_packet(packet);
}

TestNode::TestNode(NodeOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
TestNode::~TestNode() = default;

std::uint16_t TestNode::port() const { return impl_->local.port(); }

std::string TestNode::addr() const {
    const std::string host = impl_->local.address().to_string();
    // IPv6 addresses are bracketed, as in [::1]:4433.
    if (impl_->local.address().is_v6()) return "[" + host + "]:" + std::to_string(port());
    return host + ":" + std::to_string(port());
}

void TestNode::set_script(NodeScript script) {
    const std::lock_guard lock(impl_->mutex);
    impl_->script = std::move(script);
}

NodeRecord TestNode::record() const {
    const std::lock_guard lock(impl_->mutex);
    return impl_->record;
}

// The predicate runs under the mutex, first at once and then after each change, until it holds or
// the timeout passes.
bool TestNode::wait_for(const std::function<bool(const NodeRecord&)>& pred,
                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return pred(impl_->record); });
}

}  // namespace tonvera::testing
