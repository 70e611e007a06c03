// Sets or removes an environment variable for one scope and puts the old value back. Names
// and values are UTF-8; Windows keeps the environment in UTF-16.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include "platform/windows/utf16.hpp"

#include <windows.h>
#endif

namespace tonvera::testing {

inline std::optional<std::string> get_env(const std::string& name) {
#ifdef _WIN32
    const wchar_t* value = _wgetenv(platform::windows::to_utf16(name).c_str());
    if (value == nullptr) return std::nullopt;
    return platform::windows::to_utf8(value);
#else
    const char* value = getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
#endif
}

// Sets name to value, or removes it when there is none. On Windows an empty value removes
// the variable as well; the C runtime passes the change on to the system's environment.
inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _wputenv_s(platform::windows::to_utf16(name).c_str(),
               value ? platform::windows::to_utf16(*value).c_str() : L"");
#else
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
#endif
}

class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)), old_(get_env(name_)) {
        set_env(name_, value);
    }
    ~ScopedEnv() { set_env(name_, old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace tonvera::testing
