/*
 * Serves the descriptors, timers and idle work a plug-in registers, one round per run_once: the
 * round sleeps no longer than the nearest timer needs, waits for ready descriptors (poll on Linux)
 * or drains the thread's messages (Windows), then fires due timers and finally the idle work. All
 * three kinds take their handles from one counter, so remove can erase a handle from every map.
 * Callbacks may add or remove entries, so each round first collects handles, looks each up again
 * and calls a copy of its callback. run_until and run_rounds simply repeat rounds.
 */
#include "tests/host/host_loop.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <vector>

namespace tonvera::testing {

HostLoop::Handle HostLoop::add_fd(int fd, Callback on_ready) {
    // Handles start at 1 and never repeat, so a handle names at most one entry across fds_,
    // timers_ and idle_.
    const Handle handle = next_handle_++;
    fds_.emplace(handle, Fd{fd, std::move(on_ready)});
    return handle;
}

HostLoop::Handle HostLoop::add_timer(std::chrono::milliseconds period, Callback on_timer) {
    if (in_timer_callback_) ++timer_changes_in_callbacks_;
    const Handle handle = next_handle_++;
    // A zero or negative period is raised to 1 ms, so next always lies after the moment of
    // registration.
    period = std::max(period, std::chrono::milliseconds(1));
    timers_.emplace(handle, Timer{period, Clock::now() + period, std::move(on_timer)});
    return handle;
}

void HostLoop::remove(Handle handle) {
    fds_.erase(handle);
    // Only a timer that really existed counts; removing a descriptor or idle entry from a timer
    // callback does not.
    if (timers_.erase(handle) != 0 && in_timer_callback_) ++timer_changes_in_callbacks_;
    idle_.erase(handle);
}

HostLoop::Handle HostLoop::add_idle(Callback work) {
    const Handle handle = next_handle_++;
    idle_.emplace(handle, std::move(work));
    return handle;
}

void HostLoop::run_once(std::chrono::milliseconds max_wait) {
    auto now = Clock::now();
    auto wait = max_wait;
    if (timers_enabled_) {
        for (const auto& [handle, timer] : timers_) {
            const auto until =
                std::chrono::duration_cast<std::chrono::milliseconds>(timer.next - now);
            // Example: max_wait 5 ms and a timer due in 2 ms give a 2 ms wait; an overdue timer
            // gives a negative until, clamped to 0, so the round does not sleep.
            wait = std::clamp(until, std::chrono::milliseconds(0), wait);
        }
    }
#ifdef _WIN32
    // A plug-in window on Windows takes messages, not a descriptor: the thread's message
    // queue is served as a host's GUI thread serves it.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(wait.count()), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG message;
    // Drains every queued message, not just one, before the timers run.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        // The host's own windows run no timers.
        if (message.message == WM_TIMER) ++wakeups_;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
#else
    // Waits at most wait for a descriptor (none: it only sleeps), then calls those ready.
    // A callback may add or remove entries: each is looked up again before it is called.
    const auto serve_fds = [this](std::chrono::milliseconds limit, bool watch) {
        std::vector<pollfd> watched;
        std::vector<Handle> owners;
        if (watch) {
            for (const auto& [handle, fd] : fds_) {
                watched.push_back({fd.fd, POLLIN, 0});
                owners.push_back(handle);
            }
        }
        // With nothing watched, poll only sleeps for limit.
        poll(watched.data(), watched.size(), static_cast<int>(limit.count()));
        for (std::size_t i = 0; i < watched.size(); ++i) {
            // Errors and hang-ups also call the callback, so a closed descriptor is still served.
            if ((watched[i].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
            const auto found = fds_.find(owners[i]);
            if (found != fds_.end()) {
                // A copy, so a callback that removes its own entry does not destroy the function
                // while it runs.
                const Callback callback = found->second.on_ready;
                ++wakeups_;
                callback();
            }
        }
    };
    // Normally the wait itself watches the descriptors; in the after-timers mode it only sleeps
    // and they are polled later.
    serve_fds(wait, !fds_after_timers_);
#endif
    if (timers_enabled_) {
        now = Clock::now();
        std::vector<Handle> due;
        for (const auto& [handle, timer] : timers_) {
            if (timer.next <= now) due.push_back(handle);
        }
        for (const Handle handle : due) {
            const auto found = timers_.find(handle);
            if (found == timers_.end()) continue;
            // Rescheduled from now, before the call, so a late timer fires once rather than
            // catching up, and a callback may remove it safely.
            found->second.next = now + found->second.period;
            const Callback callback = found->second.on_timer;
            ++wakeups_;
            in_timer_callback_ = true;
            callback();
            in_timer_callback_ = false;
        }
    }
#ifndef _WIN32
    // A zero timeout: what arrived during the sleep is taken without waiting again.
    if (fds_after_timers_) serve_fds(std::chrono::milliseconds(0), true);
#endif
    std::vector<Handle> idle;
    for (const auto& [handle, work] : idle_) idle.push_back(handle);
    for (const Handle handle : idle) {
        const auto found = idle_.find(handle);
        if (found == idle_.end()) continue;
        const Callback callback = found->second;
        callback();
    }
}

bool HostLoop::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        // done() is checked first, so a condition already true returns true even with the deadline
        // passed.
        if (Clock::now() > deadline) return false;
        run_once();
    }
    return true;
}

void HostLoop::run_rounds(int rounds) {
    for (int i = 0; i < rounds; ++i) run_once();
}

}  // namespace tonvera::testing
