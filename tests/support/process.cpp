/*
 * Starts a program found through PATH with pipes on its standard input and output. It writes the
 * whole input, then closes the input pipe so the program sees end of input. The output pipe's read
 * end is made non-blocking. poll() reads whatever output is waiting and reaps the child with
 * WNOHANG. It reads again after reaping and caches the status. wait() repeats poll(), sleeping in
 * ::poll for at most 10 ms at a time until the deadline. The destructor kills and reaps a child
 * that was never reaped.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace tonvera::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, const std::string& input) {
    int out[2];
    int in[2];
    // O_CLOEXEC keeps the pipe ends out of the child, which keeps only the copies made by dup2.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copies of the child's pipe ends. Otherwise the child would never see
    // end of input, and reads would never see end of output.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        throw std::runtime_error("spawn failed: " + argv[0]);
    }
    if (!input.empty()) {
        (void)!write(in[1], input.data(), input.size());
    }
    close(in[1]);
    out_fd_ = out[0];
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    if (!status_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
}

void ChildProcess::drain() {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(out_fd_, buffer, sizeof(buffer))) > 0) {
        output_.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<int> ChildProcess::poll() {
    drain();
    // The status is cached because waitpid can reap a child only once.
    if (status_) return status_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // A second drain collects output the program wrote just before it exited.
        drain();
    }
    return status_;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!poll()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_fd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 10)));
    }
    return status_;
}

}  // namespace tonvera::testing
