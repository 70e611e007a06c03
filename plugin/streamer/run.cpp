#include "plugin/streamer/run.hpp"

#include "plugin/account/account.hpp"
#include "plugin/account/detached.hpp"
#include "plugin/logfile/logfile.hpp"
#include "plugin/streamer/outcome.hpp"
#include "plugin/streamer/retry.hpp"
#include "plugin/streamer/session.hpp"
#include "util/format.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

namespace tonvera::streamer {

namespace {

using Clock = std::chrono::steady_clock;

// The run's hold on the ring's reader: taken from its slot at the start, and parked again
// (with the streaming flag cleared first, so the audio thread stops filling a ring nobody
// drains) at the end of the run or while an escaping error unwinds it.
class ReaderLoan {
public:
    explicit ReaderLoan(StreamShared& shared) : shared_(shared), reader_(shared.take_reader()) {}
    ~ReaderLoan() { give_back(); }
    ReaderLoan(const ReaderLoan&) = delete;
    ReaderLoan& operator=(const ReaderLoan&) = delete;

    explicit operator bool() const noexcept { return reader_.has_value(); }
    CaptureReader& operator*() noexcept { return *reader_; }

    void give_back() noexcept {
        if (!reader_) return;
        shared_.capture->streaming.store(false);
        shared_.put_reader(std::move(*reader_));
        reader_.reset();
    }

private:
    StreamShared& shared_;
    std::optional<CaptureReader> reader_;
};

// Everything a run's attempts share.
struct RunContext {
    StreamShared& shared;
    CaptureReader& reader;
    asio::io_context& io;
    const RunOptions& options;
    RetryState retry;

    void log(std::string_view level, std::string_view message) const {
        logfile::log(level, util::format("[{}] {}", shared.instance, message));
    }
};

std::string not_linked_text() { return ApiError(ApiError::NotLinked{}).text(); }

// The node that the service's answer names, or how the attempt ends without one.
std::variant<NodeTarget, SessionOutcome> judge_session_answer(SessionAnswer answer,
                                                              Account& account,
                                                              const RunContext& run) {
    if (answer) {
        run.log("INFO", util::format("Session: streaming to {}{}", answer->node_addr,
                                     run.retry.resume ? " (resuming)" : ""));
        NodeTarget target{.addr = std::move(answer->node_addr),
                          .join_code = std::move(answer->join_code)};
        if (!answer->node_cert_pem.empty()) target.cert_pem = std::move(answer->node_cert_pem);
        return target;
    }
    const ApiError& error = answer.error();
    if (error.get<ApiError::NotLinked>()) {
        account.drop_rejected_link();
        return SessionOutcome::Fail{not_linked_text()};
    }
    if (const auto* server = error.get<ApiError::Server>()) {
        run.log("INFO", util::format("The bot answered {}", server->error));
        if (retryable_failure(server->error, run.retry.resume, run.retry.attempt)) {
            return SessionOutcome::Retry{server->message};
        }
        return SessionOutcome::Fail{server->message};
    }
    if (const auto* ended = error.get<ApiError::Ended>())
        return SessionOutcome::Ended{ended->reason};
    if (error.get<ApiError::UpdateRequired>()) {
        account.note_update_required(error);
        return SessionOutcome::Fail{error.text()};
    }
    return SessionOutcome::Retry{error.text()};  // Unreachable, BadReply
}

// Asks the account service for a session on a thread of its own, watching the stop flag
// every 20 ms while the answer is out.
std::variant<NodeTarget, SessionOutcome> ask_for_session(Account& account, const RunContext& run) {
    auto credentials = account.session_credentials();
    if (!credentials) return SessionOutcome::Fail{not_linked_text()};

    auto [sender, receiver] = OneShot<SessionAnswer>::channel();
    // std::function wants a copyable body; the sender goes with the thread's last copy.
    auto request = [sender = std::make_shared<OneShot<SessionAnswer>::Sender>(std::move(sender)),
                    credentials = std::move(*credentials), resume = run.retry.resume,
                    http = account.http_options()] {
        request_session(std::move(*sender), credentials.api_url, credentials.token, resume, http);
    };
    if (auto started = account::start_detached("tonvera-session", std::move(request)); !started) {
        return SessionOutcome::Fail{std::move(started.error())};
    }

    for (;;) {
        if (run.shared.stop.load()) return SessionOutcome::Stopped{};
        auto got = receiver.wait_for(STOP_POLL_INTERVAL);
        if (auto* answer = std::get_if<SessionAnswer>(&got)) {
            return judge_session_answer(std::move(*answer), account, run);
        }
        if (std::holds_alternative<OneShot<SessionAnswer>::Receiver::Closed>(got)) {
            return SessionOutcome::Retry{"The session request failed unexpectedly."};
        }
    }
}

// asio hands a spawned coroutine's value to its handler and needs a default value for the
// case of an exception, which an outcome has not.
asio::awaitable<std::optional<SessionOutcome>> optional_of(asio::awaitable<SessionOutcome> task) {
    co_return co_await std::move(task);
}

// Runs the stream session to its end on the run's io_context.
SessionOutcome stream_attempt(const NodeTarget& target, bool via_account, RunContext& run) {
    std::optional<SessionOutcome> outcome;
    std::exception_ptr failure;
    // An io_context whose work ran out, as at the end of the last attempt, stays stopped.
    run.io.restart();
    TickTimer timer(run.io);
    asio::co_spawn(
        run.io,
        optional_of(stream_session(target, run.reader, run.shared, via_account, run.retry.resume,
                                   timer, run.options.connect_timeout)),
        [&](std::exception_ptr e, std::optional<SessionOutcome> result) {
            if (e)
                failure = e;
            else
                outcome = std::move(result);
        });
    while (!outcome && !failure) {
        if (!timer.drive()) throw std::logic_error("the stream task ended without a result");
    }
    if (failure) std::rethrow_exception(failure);
    return std::move(*outcome);
}

SessionOutcome attempt(const ConnectTarget& target, RunContext& run) {
    const auto* via = std::get_if<ConnectTarget::Account>(&target.value);
    NodeTarget node;
    if (via) {
        auto asked = ask_for_session(*via->account, run);
        if (auto* outcome = std::get_if<SessionOutcome>(&asked)) return std::move(*outcome);
        node = std::move(std::get<NodeTarget>(asked));
    } else {
        node = std::get<ConnectTarget::Node>(target.value).target;
    }
    // Later attempts stay Reconnecting until the node welcomes the plug-in.
    if (run.retry.attempt == 0) run.shared.set_status({StreamStatus::Connecting{}});
    return stream_attempt(node, via != nullptr, run);
}

// Waits out a retry delay in 20 ms steps; false when the stop flag ended the wait.
bool wait_for_retry(Clock::duration delay, const StreamShared& shared) {
    const Clock::time_point deadline = Clock::now() + delay;
    while (Clock::now() < deadline) {
        if (shared.stop.load()) return false;
        std::this_thread::sleep_for(STOP_POLL_INTERVAL);
    }
    return !shared.stop.load();
}

// The attempts of a run and the waits between them, on a runtime that is gone when this
// returns the run's final status.
StreamStatus run_attempts(const ConnectTarget& target, StreamShared& shared, CaptureReader& reader,
                          const RunOptions& options) {
    std::optional<asio::io_context> io;
    try {
        io.emplace(1);
    } catch (const std::system_error& error) {
        return {StreamStatus::Failed{error.code().message()}};
    }
    RunContext run{shared, reader, *io, options, {}};

    for (;;) {
        SessionOutcome outcome = attempt(target, run);
        std::string message;
        bool no_answer = false;
        if (std::holds_alternative<SessionOutcome::Stopped>(outcome.value)) {
            return {StreamStatus::Idle{}};
        } else if (auto* fail = std::get_if<SessionOutcome::Fail>(&outcome.value)) {
            return {StreamStatus::Failed{std::move(fail->message)}};
        } else if (auto* ended = std::get_if<SessionOutcome::Ended>(&outcome.value)) {
            return {StreamStatus::Ended{std::string(end_reason_text(ended->reason))}};
        } else if (auto* retry = std::get_if<SessionOutcome::Retry>(&outcome.value)) {
            message = std::move(retry->message);
        } else {
            message = std::move(std::get<SessionOutcome::NoAnswer>(outcome.value).message);
            no_answer = true;
        }

        shared.capture->streaming.store(false);
        const bool was_streaming =
            std::holds_alternative<StreamStatus::Streaming>(shared.status().value);
        if (!run.retry.count_failure(no_answer, was_streaming)) {
            return {StreamStatus::Failed{std::move(message)}};
        }
        const auto delay = retry_delay(run.retry.attempt, jitter_value(), options.retry_unit);
        const float seconds = std::chrono::duration<float>(delay).count();
        run.log("WARN", util::format("Retry {} in {} s: {}", run.retry.attempt,
                                     util::fixed(seconds, 1), message));
        shared.set_status({StreamStatus::Reconnecting{std::move(message), run.retry.attempt}});
        if (!wait_for_retry(delay, shared)) return {StreamStatus::Idle{}};
    }
}

}  // namespace

void run(ConnectTarget target, const std::shared_ptr<StreamShared>& shared,
         const RunOptions& options) {
    ReaderLoan reader(*shared);
    if (!reader) {
        shared->set_status({StreamStatus::Failed{"audio capture is already in use"}});
        return;
    }

    StreamStatus final_status = run_attempts(target, *shared, *reader, options);

    if (const auto* failed = std::get_if<StreamStatus::Failed>(&final_status.value)) {
        logfile::log("WARN", util::format("[{}] Stopped: {}", shared->instance, failed->message));
    } else if (const auto* ended = std::get_if<StreamStatus::Ended>(&final_status.value)) {
        logfile::log("INFO", util::format("[{}] Ended: {}", shared->instance, ended->reason));
    }
    // Stored last: whoever sees a status that is not live finds the reader in its slot.
    reader.give_back();
    shared->set_status(std::move(final_status));
}

void request_session(OneShot<SessionAnswer>::Sender sender, const std::string& api_url,
                     const std::string& token, bool resume, const HttpOptions& http) {
    ApiClient client(api_url, http);
    sender.send(client.session(token, resume));
}

}  // namespace tonvera::streamer
