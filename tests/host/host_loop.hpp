// The test host's GUI run loop: the descriptors and timers a plug-in registers (VST3 IRunLoop,
// CLAP posix-fd-support and timer-support) really watched and fired, in a loop a test runs
// until what it waits for has happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace tonvera::testing {

class HostLoop {
public:
    using Callback = std::function<void()>;
    using Handle = std::uint64_t;

    Handle add_fd(int fd, Callback on_ready);
    Handle add_timer(std::chrono::milliseconds period, Callback on_timer);
    // Removing an unknown handle does nothing.
    void remove(Handle handle);
    // Work the host does every round (flushing parameter changes a plug-in asked to flush).
    Handle add_idle(Callback work);

    // A host whose timers never fire.
    void set_timers_enabled(bool enabled) { timers_enabled_ = enabled; }
    // A host that sleeps until its next timer, calls the timers that are due and only then
    // the descriptors that are ready: what a window's connection brought is then first seen
    // in a timer callback. (Linux; Windows serves messages, not descriptors.)
    void set_fds_after_timers(bool after) { fds_after_timers_ = after; }
    // How often a timer was registered or dropped from inside a timer callback: a host that
    // keeps its timers in a vector and erases while it iterates crashes on that.
    std::uint64_t timer_changes_in_timer_callbacks() const { return timer_changes_in_callbacks_; }

    std::size_t fd_count() const { return fds_.size(); }
    std::size_t timer_count() const { return timers_.size(); }
    // How often the loop has woken a plug-in so far: its timers and descriptors that fired,
    // and on Windows the timer messages of its windows.
    std::uint64_t wakeups() const { return wakeups_; }

    // One round: waits at most max_wait for a descriptor or the next timer, then calls what
    // is ready or due, then the idle work.
    void run_once(std::chrono::milliseconds max_wait = std::chrono::milliseconds(5));
    // Rounds until done() holds (true) or the time runs out (false).
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));
    // A number of rounds, whatever happens.
    void run_rounds(int rounds);

private:
    using Clock = std::chrono::steady_clock;
    struct Fd {
        int fd;
        Callback on_ready;
    };
    struct Timer {
        std::chrono::milliseconds period;
        Clock::time_point next;
        Callback on_timer;
    };

    Handle next_handle_ = 1;
    std::map<Handle, Fd> fds_;
    std::map<Handle, Timer> timers_;
    std::map<Handle, Callback> idle_;
    bool timers_enabled_ = true;
    bool fds_after_timers_ = false;
    bool in_timer_callback_ = false;
    std::uint64_t timer_changes_in_callbacks_ = 0;
    std::uint64_t wakeups_ = 0;
};

}  // namespace tonvera::testing
