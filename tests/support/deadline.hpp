// Runs a step that must not block on a thread of its own and waits for it up to a deadline:
// a regression that blocks for good (a FIFO opened for reading, a device read without end)
// shows as a failed expectation, not as a suite that hangs. A step that misses the deadline
// is left behind; the test process ends with it still blocked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace tonvera::testing {

// The step's result, or none when it had not returned by the deadline. The step owns what it
// uses (capture by value): it may outlive the caller.
template <class Step>
std::optional<std::invoke_result_t<Step&>> within(std::chrono::milliseconds deadline, Step step) {
    using Result = std::invoke_result_t<Step&>;
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
    };
    const auto shared = std::make_shared<Shared>();
    std::thread([shared, step = std::move(step)]() mutable {
        Result result = step();
        const std::lock_guard lock(shared->mutex);
        shared->result.emplace(std::move(result));
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    shared->done.wait_for(lock, deadline, [&] { return shared->result.has_value(); });
    return std::move(shared->result);
}

}  // namespace tonvera::testing
