// Driving ngtcp2: the receive and timer loops, packets in and out, the timer, the waiters
// of the handles, and the datagram path from the handle to the packet writer.
#include "plugin/client/quic_core.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>

namespace tonvera::client::detail {

void QuicCore::begin() {
    asio::co_spawn(socket_.get_executor(), receive_loop(shared_from_this()), asio::detached);
    asio::co_spawn(socket_.get_executor(), timer_loop(shared_from_this()), asio::detached);
    flush();
    rearm_timer();
}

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
        case State::Closed: return;
        default: break;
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
                         : QuicCloseError{
                               QuicCloseError::Kind::IdleTimeout, 0, {}, "handshake timed out"};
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

std::string QuicCore::closed_text() const {
    return error_ ? error_->description : std::string("connection closed");
}

int QuicCore::on_lost_datagram(ngtcp2_conn*, std::uint64_t, void* user_data) {
    ++of(user_data).lost_datagrams_;
    return 0;
}

int QuicCore::on_recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t*, std::size_t,
                               void*) {
    return 0;  // the node has nothing to tell us in datagrams
}

asio::awaitable<std::expected<void, QuicCloseError>> QuicCore::established() {
    for (;;) {
        if (error_) co_return std::unexpected(*error_);
        if (state_ == State::Established) co_return std::expected<void, QuicCloseError>{};
        co_await wait_until(Clock::time_point::max());
    }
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

}  // namespace tonvera::client::detail
