// Setting a connection up: the TLS session (TLS 1.3, the trusted roots, the server name,
// the one application protocol), the ngtcp2 connection with our transport parameters,
// and the checks when the handshake completes or fails.
#include "plugin/client/quic_core.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>

namespace tonvera::client::detail {

// Every failure returns a message and leaves conn_ null, so the destructor has nothing to delete.
// A session already made is still freed through session_.
std::expected<void, std::string> QuicCore::init() {
    asio::error_code ec;
    const asio::ip::udp::endpoint local = socket_.local_endpoint(ec);
    if (ec) return std::unexpected(ec.message());
    socket_.non_blocking(true, ec);
    if (ec) return std::unexpected(ec.message());
    // The endpoints are copied into member storage because path_ holds pointers into it for as
    // long as conn_ lives.
    std::memcpy(&local_addr_, local.data(), local.size());
    std::memcpy(&remote_addr_, peer_.data(), peer_.size());
    path_.local = ngtcp2_addr{&local_addr_.sa, static_cast<ngtcp2_socklen>(local.size())};
    path_.remote = ngtcp2_addr{&remote_addr_.sa, static_cast<ngtcp2_socklen>(peer_.size())};

    // ngtcp2's GnuTLS glue finds the connection through the session pointer set below; this lambda
    // maps that pointer back to conn_.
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
    // Owned from here on, so every early return below frees it.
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
    if (const int rc =
            gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, config_.credentials.get());
        rc < 0) {
        return tls_error("credentials", rc);
    }
    // An ALPN list with exactly one entry, config_.alpn. check_application_protocol later requires
    // the node to have picked exactly this one.
    const gnutls_datum_t alpn{
        reinterpret_cast<unsigned char*>(const_cast<char*>(config_.alpn.data())),
        static_cast<unsigned>(config_.alpn.size())};
    if (const int rc = gnutls_alpn_set_protocols(session, &alpn, 1, 0); rc < 0) {
        return tls_error("application protocol", rc);
    }
    // make_address is used only as a test: an error means server_name_ is not an IP address.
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

    // Starts from the shared callbacks, then sets this client's handshake, stream, datagram and
    // reset handlers.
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
    // Both connection IDs are CID_LEN random bytes. Without a random source, init fails.
    if (!quic::random_cid(dcid, CID_LEN) || !quic::random_cid(scid, CID_LEN)) {
        return std::unexpected(std::string("no random source"));
    }
    ngtcp2_settings settings;
    ngtcp2_settings_default(&settings);
    settings.initial_ts = quic::now();
    // Maps the configured algorithm onto ngtcp2's congestion control.
    switch (config_.congestion) {
        case CongestionControl::Reno: settings.cc_algo = NGTCP2_CC_ALGO_RENO; break;
        case CongestionControl::Cubic: settings.cc_algo = NGTCP2_CC_ALGO_CUBIC; break;
        case CongestionControl::Bbr: settings.cc_algo = NGTCP2_CC_ALGO_BBR; break;
    }
    ngtcp2_transport_params params;
    ngtcp2_transport_params_default(&params);
    // Only bidirectional streams opened by this side get receive credit, because open_stream is
    // the only place streams are created here.
    params.initial_max_stream_data_bidi_local = STREAM_WINDOW;
    params.initial_max_data = CONNECTION_WINDOW;
    // The count goes in unconverted as an ngtcp2_duration, which ngtcp2 counts in nanoseconds.
    params.max_idle_timeout = static_cast<ngtcp2_duration>(config_.idle_timeout.count());
    params.max_datagram_frame_size = DATAGRAM_FRAME_LIMIT;
    if (const int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &path_, QUIC_VERSION_1,
                                              &callbacks, &settings, &params, nullptr, this);
        rv != 0) {
        // Reset so that the destructor does not delete a connection that was never created.
        conn_ = nullptr;
        return std::unexpected(liberr_text(rv));
    }
    // From here on, ngtcp2's crypto layer drives the handshake through this session.
    ngtcp2_conn_set_tls_native_handle(conn_, session);
    ngtcp2_conn_set_keep_alive_timeout(conn_,
                                       static_cast<ngtcp2_duration>(config_.keep_alive.count()));
    return {};
}

// Moves to Established only if the node selected exactly config_.alpn. Otherwise it fails locally,
// with a close frame that carries the TLS alert ALERT_NO_APPLICATION_PROTOCOL.
void QuicCore::check_application_protocol() {
    gnutls_datum_t chosen{};
    if (gnutls_alpn_get_selected_protocol(session_.get(), &chosen) == 0 &&
        std::string_view(reinterpret_cast<const char*>(chosen.data), chosen.size) == config_.alpn) {
        state_ = State::Established;
        return;
    }
    ngtcp2_ccerr frame;
    ngtcp2_ccerr_default(&frame);
    ngtcp2_ccerr_set_tls_alert(&frame, ALERT_NO_APPLICATION_PROTOCOL, nullptr, 0);
    fail({QuicCloseError::Kind::Local,
          0,
          {},
          util::format("the node did not agree on the application protocol {}", config_.alpn)},
         &frame);
}

// Certificate verification detail comes first. A status of 0, or (unsigned)-1, means there is no
// verification failure to report, so the text falls back to the TLS alert that ngtcp2 recorded,
// and to a bare message when that alert is 0 or has no name.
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
        tls_failure_ =
            detail.empty() ? "invalid peer certificate" : "invalid peer certificate: " + detail;
        return;
    }
    const std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
    const char* name = alert != 0
                           ? gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert))
                           : nullptr;
    tls_failure_ = name != nullptr ? util::format("TLS handshake failed: {}", name)
                                   : std::string("TLS handshake failed");
}

// Wraps ngtcp2's own handler so that, on failure, the reason is recorded in tls_failure_ before
// the same error code is returned. Exceptions are swallowed because they must not cross the C
// callback.
int QuicCore::on_recv_crypto_data(ngtcp2_conn* conn, ngtcp2_encryption_level level,
                                  std::uint64_t offset, const std::uint8_t* data, std::size_t len,
                                  void* user_data) {
    const int rv = ngtcp2_crypto_recv_crypto_data_cb(conn, level, offset, data, len, user_data);
    if (rv != 0) {
        try {
            of(user_data).note_tls_failure();
        } catch (...) {
        }
    }
    return rv;
}

// Only records that the handshake completed; it sets no state itself.
int QuicCore::on_handshake_completed(ngtcp2_conn*, void* user_data) {
    of(user_data).completed_ = true;
    return 0;
}

}  // namespace tonvera::client::detail
