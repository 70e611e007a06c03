// A home folder of its own for a test: the user's folders (Linux: HOME, with the XDG folder
// variables cleared; Windows: the roaming and local application-data folders) lie below a
// fresh temporary folder. Everything is put back and the folder removed when it goes.
#pragma once

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tonvera::testing {

#ifdef _WIN32
// Windows takes the user's folders from the registry, not from the environment. While this
// lives, the roaming and local application-data folders of the current user point elsewhere;
// the old settings come back when it goes. (The Windows tests run in a Wine prefix of their
// own; on a real Windows these are the user's own settings, for the length of a test.)
class ShellFolders {
public:
    ShellFolders() {
        for (Saved& saved : saved_) {
            DWORD type = 0;
            DWORD size = 0;
            if (RegGetValueW(HKEY_CURRENT_USER, KEY, saved.name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                             nullptr, &size) != ERROR_SUCCESS) {
                continue;
            }
            saved.data.resize(size);
            if (RegGetValueW(HKEY_CURRENT_USER, KEY, saved.name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                             saved.data.data(), &size) == ERROR_SUCCESS) {
                saved.data.resize(size);
                saved.type = type;
                saved.existed = true;
            }
        }
    }
    ~ShellFolders() {
        for (const Saved& saved : saved_) {
            if (saved.existed) {
                RegSetKeyValueW(HKEY_CURRENT_USER, KEY, saved.name, saved.type, saved.data.data(),
                                static_cast<DWORD>(saved.data.size()));
            } else {
                RegDeleteKeyValueW(HKEY_CURRENT_USER, KEY, saved.name);
            }
        }
    }
    ShellFolders(const ShellFolders&) = delete;
    ShellFolders& operator=(const ShellFolders&) = delete;

    void point(const std::filesystem::path& roaming, const std::filesystem::path& local) {
        set(L"AppData", roaming);
        set(L"Local AppData", local);
    }

private:
    static constexpr const wchar_t* KEY =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    struct Saved {
        const wchar_t* name;
        DWORD type = 0;
        std::vector<BYTE> data;
        bool existed = false;
    };

    static void set(const wchar_t* name, const std::filesystem::path& folder) {
        const std::wstring value = folder.wstring();
        RegSetKeyValueW(HKEY_CURRENT_USER, KEY, name, REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    Saved saved_[2] = {{L"AppData", 0, {}, false}, {L"Local AppData", 0, {}, false}};
};
#endif

class TempHome {
public:
    TempHome() { move_to("home"); }

    // Points the user's folders at another folder below the temporary one, as another user
    // or another machine would have them. Linux does not create the folder; Windows creates
    // the two application-data folders in it, as a profile has them.
    void move_to(const std::string& name) {
        home_ = root_ / name;
#ifdef _WIN32
        std::filesystem::create_directories(roaming());
        std::filesystem::create_directories(local());
        folders_.point(roaming(), local());
#else
        set_env("HOME", home_.string());
#endif
    }

    const std::filesystem::path& home() const { return home_; }

    // True while nothing has been made in the user's folders since they were pointed here.
    bool untouched() const {
#ifdef _WIN32
        return std::filesystem::is_empty(roaming()) && std::filesystem::is_empty(local());
#else
        return !std::filesystem::exists(home_);
#endif
    }

private:
#ifdef _WIN32
    std::filesystem::path roaming() const { return home_ / "AppData" / "Roaming"; }
    std::filesystem::path local() const { return home_ / "AppData" / "Local"; }
#endif

    TempDir root_;
#ifdef _WIN32
    ShellFolders folders_;
#else
    ScopedEnv saved_home_{"HOME", std::nullopt};
    ScopedEnv config_home_{"XDG_CONFIG_HOME", std::nullopt};
    ScopedEnv state_home_{"XDG_STATE_HOME", std::nullopt};
#endif
    std::filesystem::path home_;
};

// Writes bytes to path, making its missing folders first.
inline void place_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, bytes);
}

}  // namespace tonvera::testing
