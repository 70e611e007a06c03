#include "platform/system.hpp"

#include "platform/windows/utf16.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>

namespace tonvera::platform {

namespace {

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Windows 10 1607 and later; older systems (and some server editions, which export it from
// KernelBase only) are asked at run time.
SetThreadDescriptionFunction set_thread_description() {
    static const SetThreadDescriptionFunction function = [] {
        for (const wchar_t* module : {L"kernel32.dll", L"kernelbase.dll"}) {
            if (HMODULE handle = GetModuleHandleW(module)) {
                if (FARPROC found = GetProcAddress(handle, "SetThreadDescription")) {
                    return reinterpret_cast<SetThreadDescriptionFunction>(
                        reinterpret_cast<void (*)()>(found));
                }
            }
        }
        return SetThreadDescriptionFunction{};
    }();
    return function;
}

// Shell handlers may be COM objects: the calling thread gets an apartment for the call
// unless it already has one.
class ComScope {
public:
    ComScope()
        : initialised_(SUCCEEDED(
              CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComScope() {
        if (initialised_) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool initialised_;
};

// Hands target to its default handler as one argument, with no command line in between,
// and returns once the handler has been started.
std::expected<void, std::string> shell_open(const std::wstring& target) {
    const ComScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return std::unexpected(windows::error_text(GetLastError()));
    return {};
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> environment_variable(const std::string& name) {
    try {
        const std::wstring wide_name = windows::to_utf16(name);
        std::wstring value(256, L'\0');
        for (;;) {
            SetLastError(ERROR_SUCCESS);
            const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                         static_cast<DWORD>(value.size()));
            // An empty value also reads 0, but without an error.
            if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            // Too small a buffer reads the size needed, terminating zero included.
            if (length < value.size()) {
                value.resize(length);
                return windows::to_utf8_exact(value);
            }
            value.resize(length);
        }
    } catch (...) {
        return std::nullopt;  // out of memory: as if unset
    }
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

std::expected<void, std::string> random_bytes(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 0x10000000));
        const NTSTATUS status =
            BCryptGenRandom(nullptr, bytes.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) {
            return std::unexpected("the system's random source failed (status " +
                                   std::to_string(static_cast<unsigned long>(status)) + ")");
        }
        bytes = bytes.subspan(chunk);
    }
    return {};
}

void set_thread_name(std::string_view name) {
    try {
        if (const auto set = set_thread_description()) {
            set(GetCurrentThread(), windows::to_utf16(name).c_str());
        }
    } catch (...) {
        // Out of memory: the thread stays unnamed.
    }
}

std::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
    try {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
        if (error) return std::unexpected(error.message());
        return shell_open(absolute.wstring());
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<void, std::string> open_url(std::string_view url) {
    // Addresses come from outside (the release manifest), and the shell starts whatever it
    // is given: a program path or another scheme's handler would run, so only web
    // addresses go through.
    try {
        if (!starts_with_ignoring_case(url, "https://") &&
            !starts_with_ignoring_case(url, "http://")) {
            return std::unexpected(std::string("not an address"));
        }
        return shell_open(windows::to_utf16(url));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace tonvera::platform
