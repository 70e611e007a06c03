// Sets or removes an environment variable for one scope and puts the old value back.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tonvera::testing {

#ifdef _WIN32
// Windows keeps the environment in UTF-16; names and values here are UTF-8.
inline std::wstring to_wide(std::string_view utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

inline std::string to_narrow(std::wstring_view wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(),
                        size, nullptr, nullptr);
    return narrow;
}
#endif

inline std::optional<std::string> get_env(const std::string& name) {
#ifdef _WIN32
    const wchar_t* value = _wgetenv(to_wide(name).c_str());
    if (value == nullptr) return std::nullopt;
    return to_narrow(value);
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
    _wputenv_s(to_wide(name).c_str(), value ? to_wide(*value).c_str() : L"");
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
