// Checks of what the code relies on: an invariant of its own, or the order in which a host
// calls it. TONVERA_CHECK(condition, "what went wrong") is the condition's value, so the caller
// takes the safe path on false:
//
//     if (!TONVERA_CHECK(active(), "start_processing before activate")) return false;
//
// A strict build (tests, sanitizer builds: TONVERA_STRICT_CHECKS) stops at the failing line.
// Any other build never stops the user's host: the first failure of each check is kept for
// take_failures(), without a lock, allocation or system call, so a check may sit on the audio
// thread as one branch; whoever logs off the audio thread reports it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace tonvera::check {

// One check in the source; lives as long as the process.
struct Site {
    const char* file;
    int line;
    const char* what;
    std::atomic<bool> failed{false};
};

// The check failed: a strict build writes the site to the standard error and aborts; others
// record() it.
void fail(Site& site) noexcept;

// Keeps the site's first failure for take_failures(); later failures of it are dropped, as are
// failures beyond the room for them (the count of those is reported instead).
void record(Site& site) noexcept;

// Hands each failure kept since the last call to the sink as one line ("check failed at
// file:line: what"), and forgets it. Not on the audio thread (the sink logs).
void take_failures(const std::function<void(const std::string&)>& sink);

}  // namespace tonvera::check

#define TONVERA_CHECK(condition, what)                                \
    (static_cast<bool>(condition) || [] {                             \
        static ::tonvera::check::Site site{__FILE__, __LINE__, what}; \
        ::tonvera::check::fail(site);                                 \
        return false;                                                 \
    }())
