// Ending a connection: classifying the peer's close, sending ours, and the closing and
// draining periods after either.
#include "plugin/client/quic_core.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>

namespace tonvera::client::detail {

// Turns a nonzero result of ngtcp2_conn_read_pkt into the end of the connection. Draining means
// the peer ended it, so its close is recorded and nothing is sent back. A TLS failure closes with
// a TLS alert, and any other library error closes with that error's code.
void QuicCore::on_read_error(int rv) {
    if (rv == NGTCP2_ERR_DRAINING) {
        QuicCloseError error;
        // on_stateless_reset set this flag during the same read. A reset carries no close frame,
        // so there is no code and no reason to copy.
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
        // The first recorded end wins: a close this side already recorded is not replaced by the
        // peer's.
        if (!error_) error_ = std::move(error);
        enter_draining();
        return;
    }
    ngtcp2_ccerr frame;
    ngtcp2_ccerr_default(&frame);
    if (rv == NGTCP2_ERR_CRYPTO) {
        std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
        // An alert of 0 means no TLS alert was recorded, so internal_error is sent to keep the
        // close a TLS alert.
        if (alert == 0) alert = GNUTLS_A_INTERNAL_ERROR;
        ngtcp2_ccerr_set_tls_alert(&frame, alert, nullptr, 0);
        fail({QuicCloseError::Kind::Local,
              0,
              {},
              tls_failure_.empty() ? "TLS handshake failed" : tls_failure_},
             &frame);
        return;
    }
    ngtcp2_ccerr_set_liberr(&frame, rv, nullptr, 0);
    fail({QuicCloseError::Kind::Local, 0, {}, liberr_text(rv)}, &frame);
}

// Records the end unless one is already recorded. With a frame, an open connection sends its close
// and enters the closing period. Without one it goes straight to Closed, which drops the waiting
// datagrams. Once the connection is no longer open, only the timer is re-armed and the waiters are
// woken.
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
        // The close packet is kept so that on_packet can send it again to a peer that keeps
        // sending during the closing period.
        close_packet_.assign(tx_.data(), tx_.data() + n);
        send_packet(close_packet_);
        state_ = State::Closing;
        // on_timer moves to Closed once this deadline has passed, and rearm_timer arms the timer
        // for it while closing.
        closing_deadline_ = closing_deadline();
    } else {
        // No close packet could be written, so nothing is sent and there is no closing period.
        state_ = State::Closed;
    }
    end_sending();
    rearm_timer();
}

// The peer has already closed, so nothing is sent. The state still lasts three probe time-outs,
// during which on_packet ignores whatever arrives.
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

// For example, a probe time-out of 100 ms puts the deadline 300 ms from now.
Clock::time_point QuicCore::closing_deadline() const {
    // Three probe time-outs, as QUIC asks of the closing and draining periods.
    return Clock::now() + 3 * std::chrono::nanoseconds(ngtcp2_conn_get_pto(conn_));
}

// Only marks the end as a reset; the draining error that ngtcp2 then reports is turned into the
// close in on_read_error.
int QuicCore::on_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user_data) {
    of(user_data).stateless_reset_ = true;
    return 0;
}

// Nothing while open(), even if an error is already stored, so callers see the end only once the
// connection has left the open states.
std::optional<QuicCloseError> QuicCore::close_error() const {
    if (open()) return std::nullopt;
    return error_;
}

// Has no effect once the connection is not open. An end recorded earlier is kept, but the frame
// sent still carries this code and reason.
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
    // The deadline is fixed once; each notify() wakes the loop to check open() and stopped_ again.
    // For example, a limit of zero returns after only the already pending packets.
    const Clock::time_point deadline = Clock::now() + limit;
    while (open() && !stopped_ && Clock::now() < deadline) co_await wait_until(deadline);
}

// Keeps waiting through the Closing and Draining states until on_timer sets Closed, or until the
// limit passes.
asio::awaitable<void> QuicCore::wait_closed(Clock::duration limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (state_ != State::Closed && Clock::now() < deadline) {
        co_await wait_until(deadline);
    }
}

// Runs once, guarded by stopped_. Closing the socket and cancelling the timer wakes both loops,
// which see stopped_ and return.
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

}  // namespace tonvera::client::detail
