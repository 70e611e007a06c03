// Helpers of the account tests: deadline waits and a view of what the process log gained
// since a point.
#pragma once

#include "plugin/logfile/logfile.hpp"
#include "tests/support/temp_dir.hpp"

#include <chrono>
#include <string>
#include <thread>

namespace tonvera::testing {

// Polls pred until it holds or the deadline passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Sends this process's log into a folder of its own, once.
inline void init_test_log() {
    static const TempDir dir;
    logfile::init(dir.path());
}

inline std::string whole_log() { return logfile::read_tail(logfile::LOG_TAIL_BYTES).value_or(""); }

// What the log gained since the cursor was made.
class LogCursor {
public:
    LogCursor() : start_((init_test_log(), whole_log().size())) {}
    std::string text() const {
        const std::string log = whole_log();
        return log.size() > start_ ? log.substr(start_) : std::string();
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    bool wait_for(const std::string& part) const {
        return eventually([&] { return contains(part); });
    }

private:
    std::size_t start_;
};

}  // namespace tonvera::testing
