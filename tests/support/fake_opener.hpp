// A stand-in for the desktop's default handler: an "xdg-open" script first on PATH that
// records its process id and arguments. With hold, it keeps running until release().
#pragma once

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tonvera::testing {

// The script writes its record to a temporary name and renames it into place, so wait_for_call
// either sees no record or a complete one.
class FakeOpener {
public:
    // The process id of the script's shell and the arguments it was started with, in order.
    struct Call {
        long pid = 0;
        std::vector<std::string> arguments;
    };

    // dir_ is built before path_, because its path is used in path_'s initializer. The directory
    // goes ahead of the existing PATH value.
    explicit FakeOpener(bool hold = false)
        : path_("PATH", dir_.path().string() + ":" + current_path()) {
        const std::string record = (dir_ / "record").string();
        // printf writes the shell's pid and each argument, each followed by a NUL byte. For
        // example, a call with one argument "/tmp/a" by pid 123 gives "123\0/tmp/a\0".
        std::string script = "#!/bin/sh\nprintf '%s\\0' \"$$\" \"$@\" > '" + record +
                             ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n";
        if (hold) {
            // A held script polls every 10 ms for the "go" file that release() creates.
            script += "while [ ! -e '" + (dir_ / "go").string() + "' ]; do sleep 0.01; done\n";
        }
        write_file(dir_ / "xdg-open", script);
        // The exec bits are added to the file's existing permissions so that PATH lookup can run
        // the script.
        std::filesystem::permissions(dir_ / "xdg-open",
                                     std::filesystem::perms::owner_exec |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
    }
    // Releasing on destruction keeps a held script from waiting forever after the test ends.
    ~FakeOpener() { release(); }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // Lets a held script finish.
    void release() { write_file(dir_ / "go", ""); }

    // The recorded call, once the script has made it (none after the deadline).
    std::optional<Call> wait_for_call(std::chrono::seconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (std::filesystem::exists(dir_ / "record")) {
                const std::string bytes = read_file(dir_ / "record");
                std::vector<std::string> fields;
                // The record is split at each NUL byte. The example record gives the fields "123"
                // and "/tmp/a".
                for (std::size_t start = 0; start < bytes.size();) {
                    const std::size_t end = bytes.find('\0', start);
                    fields.push_back(bytes.substr(start, end - start));
                    start = end + 1;
                }
                Call call;
                // The first field is the pid. std::stol throws if it is not a number.
                call.pid = std::stol(fields.at(0));
                call.arguments.assign(fields.begin() + 1, fields.end());
                return call;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

    const std::filesystem::path& folder() const { return dir_.path(); }

private:
    static std::string current_path() {
        const char* path = getenv("PATH");
        // When PATH is unset, the fallback keeps the common system tools reachable behind the
        // fake.
        return path != nullptr ? path : "/usr/bin:/bin";
    }

    TempDir dir_;
    ScopedEnv path_;
};

// Waits until the process is gone, zombie included (its /proc entry lasts until reaped).
inline bool wait_until_reaped(long pid, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::filesystem::path entry = "/proc/" + std::to_string(pid);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!std::filesystem::exists(entry)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace tonvera::testing
