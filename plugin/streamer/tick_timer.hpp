// The clock of the streaming thread: the stop watch while connecting, the 5 ms sleep after
// every tick and, once it is handed over, the QUIC connection's timer.
//
// The thread blocks in one system call per turn, the io_context's wait for its socket. Given
// the nearest of those deadlines as its time-out (drive()), that wait is the thread's only
// timer: a deadline costs no call to arm it and no call when it passes, and the tick's and the
// connection's deadlines that fall together end the same wait. An asio timer would arm the
// system's timer once when it is set and again when it fires.
#pragma once

#include "plugin/client/quic.hpp"

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <optional>

namespace tonvera::streamer {

class TickTimer {
public:
    using Clock = std::chrono::steady_clock;

    explicit TickTimer(asio::io_context& io);
    TickTimer(const TickTimer&) = delete;
    TickTimer& operator=(const TickTimer&) = delete;

    // Completes on the first turn of drive() at or after deadline; for one waiter at a time.
    // Cancellable like any asio wait.
    asio::awaitable<void> sleep_until(Clock::time_point deadline);
    asio::awaitable<void> sleep_for(Clock::duration duration) {
        return sleep_until(Clock::now() + duration);
    }

    // Serves the connection's timer from now until the guard goes, which gives the
    // connection its own timer back. The connection must outlive the guard.
    class Watch {
    public:
        Watch(TickTimer& timer, client::QuicConnection& connection);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        TickTimer& timer_;
        client::QuicConnection& connection_;
    };

    // One turn of the io_context: runs a handler that is ready, or waits for one at most until
    // the nearest deadline; then serves the deadlines that have passed. False once the
    // io_context has stopped (its work ran out).
    bool drive();

private:
    // A connection deadline that serving left due is asked again after this.
    static constexpr std::chrono::milliseconds RETRY_DUE{1};

    Clock::time_point connection_deadline() const;
    Clock::time_point nearest() const;
    void serve_due();

    // Ends the sleep under way with ec: at once, on this thread, for a deadline drive() saw
    // pass (the sleeper then runs before the io_context's next wait, so the tick costs that
    // wait alone), or through the io_context for a cancellation.
    void finish(asio::error_code ec, bool now);

    asio::io_context& io_;
    std::move_only_function<void(asio::error_code)> sleeper_;
    // Keeps the io_context from running out of work while only a sleeper waits.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    bool sleeping_ = false;
    Clock::time_point deadline_ = Clock::time_point::max();
    client::QuicConnection* watched_ = nullptr;
    Clock::time_point connection_not_before_ = Clock::time_point::min();
};

}  // namespace tonvera::streamer
