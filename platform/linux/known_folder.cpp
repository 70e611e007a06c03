#include "platform/known_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace tonvera::known_folder {

namespace {

// HOME when it names an absolute folder, else the user's entry in the password database. A
// relative HOME counts as unset: it would put the account, its key and the log below whatever
// folder the host happens to run in.
std::optional<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::filesystem::path(home);
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
}

// The XDG base-directory rule: the variable when it holds an absolute path (relative ones
// are to be ignored), else the default below the home folder.
std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* fallback) {
    try {
        if (const char* value = std::getenv(variable); value != nullptr) {
            std::filesystem::path path(value);
            if (path.is_absolute()) return path;
        }
        if (auto home = home_folder()) return *home / fallback;
    } catch (...) {
        // Out of memory: no folder.
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() {
    return xdg_folder("XDG_STATE_HOME", ".local/state");
}

std::optional<std::filesystem::path> roaming_app_data() {
    return xdg_folder("XDG_CONFIG_HOME", ".config");
}

}  // namespace tonvera::known_folder
