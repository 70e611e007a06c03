#include "plugin/streamer/streamer.hpp"

#include "plugin/account/account.hpp"
#include "plugin/logfile/logfile.hpp"
#include "plugin/streamer/run.hpp"
#include "platform/system.hpp"
#include "util/format.hpp"

#include <exception>
#include <system_error>
#include <utility>

namespace tonvera {

bool StreamStatus::is_live() const noexcept {
    return std::holds_alternative<Starting>(value) || std::holds_alternative<Connecting>(value) ||
           std::holds_alternative<Streaming>(value) || std::holds_alternative<Reconnecting>(value);
}

StreamShared::StreamShared(std::shared_ptr<CaptureShared> capture_shared,
                           std::shared_ptr<SharedSampleRate> rate, CaptureReader reader,
                           std::uint32_t instance_number)
    : capture(std::move(capture_shared)),
      sample_rate(std::move(rate)),
      instance(instance_number),
      reader_(std::move(reader)) {}

StreamStatus StreamShared::status() const {
    const std::lock_guard lock(status_mutex_);
    return status_;
}

void StreamShared::set_status(StreamStatus status) {
    // The old value goes after the lock is released: no text is freed under it.
    {
        const std::lock_guard lock(status_mutex_);
        std::swap(status_, status);
    }
}

std::optional<CaptureReader> StreamShared::take_reader() {
    const std::lock_guard lock(reader_mutex_);
    return std::exchange(reader_, std::nullopt);
}

bool StreamShared::reader_parked() const {
    const std::lock_guard lock(reader_mutex_);
    return reader_.has_value();
}

void StreamShared::put_reader(CaptureReader reader) {
    const std::lock_guard lock(reader_mutex_);
    reader_.reset();
    reader_.emplace(std::move(reader));
}

namespace {

// The final statuses a run stores when it ends without being stopped. A run that saw the stop
// flag stores Idle; while the run's handle is held, nothing else stores Idle.
bool ended_by_itself(const StreamStatus& status) {
    return std::holds_alternative<StreamStatus::Ended>(status.value) ||
           std::holds_alternative<StreamStatus::Failed>(status.value);
}

}  // namespace

Streamer::Streamer(std::shared_ptr<StreamShared> shared) : shared_(std::move(shared)) {}

Streamer::~Streamer() { disconnect(); }

StreamStatus Streamer::status() const { return shared_->status(); }

void Streamer::connect(ConnectTarget target) {
    const std::lock_guard slot(thread_mutex_);
    if (thread_) {
        // A second Connect during a live run is ignored; a run that has ended has already
        // stored its final status and is about to return, so the join is short.
        if (status().is_live()) return;
        thread_->join();
        thread_.reset();
    }

    shared_->stop.store(false);
    shared_->packets_sent.store(0);
    shared_->send_failures.store(0);
    shared_->packets_lost.store(0);
    shared_->capture->dropped_frames.store(0);
    // rtt_ms keeps the last run's value until a new connection measures one.

    const bool via_account = std::holds_alternative<ConnectTarget::Account>(target.value);
    if (via_account) {
        shared_->set_status({StreamStatus::Starting{}});
        const std::string api_url =
            std::get<ConnectTarget::Account>(target.value).account->credentials().api_url;
        logfile::log("INFO", util::format("[{}] Connect: asking {} for a session",
                                          shared_->instance, api_url));
    } else {
        shared_->set_status({StreamStatus::Connecting{}});
        logfile::log("INFO", util::format("[{}] Connect: {}", shared_->instance,
                                          std::get<ConnectTarget::Node>(target.value).target.addr));
    }

    try {
        thread_.emplace([target = std::move(target), shared = shared_]() mutable {
            streamer::thread_main(std::move(target), std::move(shared));
        });
    } catch (const std::system_error& error) {
        refuse_thread(error.code().message());
    } catch (const std::exception& error) {
        refuse_thread(error.what());
    }
}

void Streamer::refuse_thread(std::string message) {
    // No thread will ever store a final status, so the handle stores one itself and keeps no
    // handle: a later Connect is not refused.
    logfile::log("WARN", util::format("[{}] Stopped: {}", shared_->instance, message));
    shared_->set_status({StreamStatus::Failed{std::move(message)}});
}

void Streamer::disconnect() {
    shared_->stop.store(true);
    {
        const std::lock_guard slot(thread_mutex_);
        if (thread_) {
            // Only a run that ended by itself, with Ended or Failed, gets no line. The run may
            // have seen the stop flag, set above, and stored Idle before this lock was taken:
            // that run ended because of this disconnect, so the line is still written.
            if (!ended_by_itself(status())) {
                logfile::log("INFO", util::format("[{}] Disconnect", shared_->instance));
            }
            thread_->join();
            thread_.reset();
        }
    }
    shared_->set_status({StreamStatus::Idle{}});
}

namespace streamer {

void thread_main(ConnectTarget target, std::shared_ptr<StreamShared> shared) noexcept {
    platform::set_thread_name("tonvera-stream");
    try {
        run(std::move(target), shared, RunOptions{});
    } catch (...) {
        // The run parks its reader as it unwinds; what is left is to stop the audio thread
        // filling a ring nobody drains and to say the run is over.
        shared->capture->streaming.store(false);
        try {
            std::string message = "The streaming thread stopped unexpectedly.";
            try {
                throw;
            } catch (const std::exception& error) {
                message.pop_back();
                message += util::format(": {}", error.what());
            } catch (...) {
            }
            logfile::log("WARN", util::format("[{}] Stopped: {}", shared->instance, message));
            shared->set_status({StreamStatus::Failed{std::move(message)}});
        } catch (...) {
            // Out of memory even for the message: the status stays as it was, and a
            // Disconnect still resets it.
        }
    }
}

}  // namespace streamer

}  // namespace tonvera
