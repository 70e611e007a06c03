#include "platform/system.hpp"

#include "util/unicode.hpp"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

extern char** environ;

namespace tonvera::platform {

namespace {

// Linux keeps 15 bytes of a thread name (16 with the terminating zero).
constexpr std::size_t THREAD_NAME_MAX = 15;

class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
        // The handler starts with a clean signal state and none of the host's descriptors
        // (a DAW holds audio devices and sockets that are not the browser's business).
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

void reap(pid_t child) noexcept {
    int status = 0;
    while (waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
}

// Starts the desktop's default handler with the one argument and returns at once; a
// detached thread waits for the handler so that it leaves no zombie behind.
std::expected<void, std::string> open_with_default_handler(const std::string& argument) {
    try {
        SpawnAttributes spawn;
        std::string program = "xdg-open";
        char* argv[] = {program.data(), const_cast<char*>(argument.c_str()), nullptr};
        pid_t child = 0;
        const int rc =
            posix_spawnp(&child, program.c_str(), spawn.actions(), spawn.attr(), argv, environ);
        if (rc != 0) return std::unexpected(std::generic_category().message(rc));
        try {
            std::thread(reap, child).detach();
        } catch (...) {
            // No thread to spare: the handler runs all the same, and its exit status stays
            // unread until the process ends.
        }
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || !util::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(getpid()); }

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t got = getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::generic_category().message(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return {};
}

void set_thread_name(std::string_view name) {
    char buffer[THREAD_NAME_MAX + 1] = {};
    std::size_t length = std::min(name.size(), THREAD_NAME_MAX);
    if (util::is_valid_utf8(name)) length = util::floor_char_boundary(name, THREAD_NAME_MAX);
    name.copy(buffer, length);
    pthread_setname_np(pthread_self(), buffer);
}

std::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
    try {
        // An absolute path never begins with "-", so the handler cannot take it for an option.
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
        if (error) return std::unexpected(error.message());
        return open_with_default_handler(absolute.string());
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<void, std::string> open_url(std::string_view url) {
    // Addresses come from outside (the release manifest): one beginning with "-" would be
    // read by the handler as an option, and no address begins that way.
    try {
        if (url.empty() || url.front() == '-') {
            return std::unexpected(std::string("not an address"));
        }
        return open_with_default_handler(std::string(url));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace tonvera::platform
