#include "plugin/streamer/tick_timer.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>

namespace tonvera::streamer {

TickTimer::TickTimer(asio::io_context& io) : io_(io) {}

asio::awaitable<void> TickTimer::sleep_until(Clock::time_point deadline) {
    deadline_ = deadline;
    sleeping_ = true;
    struct Awake {
        bool& sleeping;
        ~Awake() { sleeping = false; }
    } awake{sleeping_};
    // Ends at the deadline, or by cancellation, which throws like any cancelled asio wait.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(asio::error_code)>(
        [this](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                slot.assign([this](asio::cancellation_type) {
                    finish(asio::error::operation_aborted, false);
                });
            }
            sleeper_ = std::move(handler);
            work_.emplace(io_.get_executor());
        },
        asio::use_awaitable);
}

void TickTimer::finish(asio::error_code ec, bool now) {
    if (!sleeper_) return;
    auto sleeper = std::move(sleeper_);
    sleeper_ = nullptr;
    sleeping_ = false;
    work_.reset();
    if (now) {
        sleeper(ec);
    } else {
        asio::post(io_, [sleeper = std::move(sleeper), ec]() mutable { sleeper(ec); });
    }
}

TickTimer::Watch::Watch(TickTimer& timer, client::QuicConnection& connection)
    : timer_(timer), connection_(connection) {
    connection_.drive_timer_from_owner(true);
    timer_.watched_ = &connection_;
}

TickTimer::Watch::~Watch() {
    timer_.watched_ = nullptr;
    connection_.drive_timer_from_owner(false);
}

TickTimer::Clock::time_point TickTimer::connection_deadline() const {
    if (watched_ == nullptr) return Clock::time_point::max();
    return std::max(watched_->timer_deadline(), connection_not_before_);
}

TickTimer::Clock::time_point TickTimer::nearest() const {
    Clock::time_point at = sleeping_ ? deadline_ : Clock::time_point::max();
    return std::min(at, connection_deadline());
}

void TickTimer::serve_due() {
    const Clock::time_point now = Clock::now();
    // The connection first: what its timer sends goes out before the tick adds to it.
    if (now >= connection_deadline()) {
        watched_->on_timer_deadline();
        // A deadline still due is one that only a packet or a later turn can move: asked
        // again at once it would keep the thread from waiting at all.
        if (watched_->timer_deadline() <= now) connection_not_before_ = now + RETRY_DUE;
    }
    if (sleeping_ && now >= deadline_) finish({}, true);
}

bool TickTimer::drive() {
    const Clock::time_point until = nearest();
    std::size_t ran = 0;
    if (until == Clock::time_point::max()) {
        ran = io_.run_one();
    } else if (Clock::now() < until) {
        // The wait's time-out is whole milliseconds, rounded up: a deadline is never early,
        // and at most a millisecond late when a packet ended the wait before it.
        ran = io_.run_one_until(until);
    } else {
        // Due already: what is ready still runs, without a wait.
        ran = io_.poll_one();
    }
    serve_due();
    return ran > 0 || !io_.stopped();
}

}  // namespace tonvera::streamer
