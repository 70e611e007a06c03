// A helper program run by a test (xdotool, xclip, import ...), watched without blocking so
// the test can keep serving a window while the program talks to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tonvera::testing {

class ChildProcess {
public:
    // Starts argv[0] from PATH with the given standard input (closed after writing); its
    // standard output is collected.
    ChildProcess(std::vector<std::string> argv, const std::string& input = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Collects output; the exit status once the program ended (-1 when a signal ended it).
    std::optional<int> poll();
    // Waits up to the deadline; none when the program still runs.
    std::optional<int> wait(std::chrono::milliseconds deadline);
    const std::string& output() const { return output_; }

private:
    void drain();

    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string output_;
    std::optional<int> status_;
};

}  // namespace tonvera::testing
