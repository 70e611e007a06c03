#include "platform/file.hpp"

#include "platform/windows/utf16.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace tonvera::platform {

namespace {

std::error_code last_error() {
    return {static_cast<int>(GetLastError()), std::system_category()};
}

// The error of a call that failed on path. Windows refuses to open a folder as a file, or to
// put a file in a folder's place, with "access denied"; the callers (and the Linux form) tell
// that case by its own name.
std::error_code failure_at(const std::filesystem::path& path) {
    const std::error_code failure = last_error();
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    return failure;
}

// Other openers may read, write, rename and delete the file while it is open here (a
// second host process logging, an editor, the log rotation itself).
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES not_inherited{};
    not_inherited.nLength = sizeof not_inherited;
    not_inherited.bInheritHandle = FALSE;
    return CreateFileW(path.c_str(), access, SHARE_ALL, &not_inherited, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }
    bool close() {
        const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
        return handle == INVALID_HANDLE_VALUE || CloseHandle(handle);
    }

private:
    HANDLE handle_;
};

// Writes all of bytes; the error of the write that failed or took nothing.
std::error_code write_all_to(HANDLE handle, std::string_view bytes) {
    constexpr std::size_t MAX_WRITE = 1u << 30;  // WriteFile counts in DWORD
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min(bytes.size(), MAX_WRITE));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return last_error();
        if (written == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(written);
    }
    return {};
}

}  // namespace

// The standard library reads a char text as a Windows path in the ANSI code page, not UTF-8.
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(windows::to_utf16(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return windows::to_utf8(path.native());
}

std::error_code create_private_directories(const std::filesystem::path& folder) {
    // New folders inherit the parent's access list: below the user's profile, that is the
    // user's alone.
    try {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        std::error_code ignored;
        if (std::filesystem::is_directory(folder, ignored)) return {};
        return error ? error : std::make_error_code(std::errc::not_a_directory);
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::expected<AppendFile, std::error_code> AppendFile::open(const std::filesystem::path& path) {
    // Append-only access: every write lands at the end of the file, even when another
    // opener has written meanwhile.
    const HANDLE handle =
        open_handle(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    return AppendFile(handle);
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

AppendFile::~AppendFile() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

std::uint64_t AppendFile::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size) || size.QuadPart < 0) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool AppendFile::write_all(std::string_view bytes) { return !write_all_to(handle_, bytes); }

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return failure_at(to);
    return {};
}

std::error_code truncate_existing(const std::filesystem::path& path) {
    Handle file(open_handle(path, GENERIC_WRITE, TRUNCATE_EXISTING));
    if (!file.valid()) return last_error();
    return {};
}

std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes,
                                   Create how) {
    Handle file(open_handle(path, GENERIC_WRITE,
                            how == Create::Exclusive ? CREATE_NEW : CREATE_ALWAYS));
    if (!file.valid()) return failure_at(path);
    if (auto failed = write_all_to(file.get(), bytes)) return failed;
    if (!FlushFileBuffers(file.get())) return last_error();
    if (!file.close()) return last_error();
    return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes) {
    Handle file(open_handle(path, GENERIC_READ, OPEN_EXISTING));
    if (!file.valid()) return std::unexpected(failure_at(path));
    try {
        std::string bytes;
        while (bytes.size() < max_bytes) {
            const std::size_t had = bytes.size();
            // Read straight into the result, growing it in steps (ReadFile counts in DWORD).
            const std::size_t room = std::min(
                {max_bytes - had, std::max<std::size_t>(4096, had), std::size_t{1} << 30});
            bytes.resize(had + room);
            DWORD got = 0;
            const bool read = ReadFile(file.get(), bytes.data() + had, static_cast<DWORD>(room),
                                       &got, nullptr);
            const std::error_code failure = read ? std::error_code{} : last_error();
            bytes.resize(had + got);
            if (failure) return std::unexpected(failure);
            if (got == 0) break;
        }
        return bytes;
    } catch (...) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
}

}  // namespace tonvera::platform
