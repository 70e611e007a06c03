#include "platform/file.hpp"

#include "platform/common/file_reading.hpp"
#include "platform/windows/utf16.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tonvera::platform {

namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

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

// FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or junction at the name is opened itself, not
// followed, and then refused by open_regular.
HANDLE open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES not_inherited{};
    not_inherited.nLength = sizeof not_inherited;
    not_inherited.bInheritHandle = FALSE;
    return CreateFileW(path.c_str(), access, SHARE_ALL, &not_inherited, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { close(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&&) = delete;

    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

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

// Opens path and keeps it only when it is a regular file on a disk: not a folder, a link
// (reparse point), a pipe or a device.
std::expected<Handle, std::error_code> open_regular(const std::filesystem::path& path, DWORD access,
                                                    DWORD disposition) {
    Handle file(open_handle(path, access | FILE_READ_ATTRIBUTES, disposition));
    if (!file.valid()) return std::unexpected(failure_at(path));
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(FileError::NotRegular);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return std::unexpected(last_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return std::unexpected(FileError::NotRegular);
    }
    return file;
}

std::uint64_t size_of(HANDLE handle) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size) || size.QuadPart < 0) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

// One ReadFile, which counts in DWORD.
auto read_some_of(HANDLE handle) {
    return [handle](char* into, std::size_t room) -> std::expected<std::size_t, std::error_code> {
        DWORD got = 0;
        const auto chunk = static_cast<DWORD>(std::min(room, std::size_t{1} << 30));
        if (!ReadFile(handle, into, chunk, &got, nullptr)) return std::unexpected(last_error());
        return got;
    };
}

}  // namespace

// The standard library reads a char text as a Windows path in the ANSI code page, not UTF-8.
std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(windows::to_utf16(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return windows::to_utf8(path.native());
}

std::optional<std::uint32_t> permission_bits(const std::filesystem::path&) { return std::nullopt; }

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
    auto file = open_regular(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
    if (!file) return std::unexpected(file.error());
    return AppendFile(file->release());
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

std::uint64_t AppendFile::size() const { return size_of(handle_); }

bool AppendFile::write_all(std::string_view bytes) { return !write_all_to(handle_, bytes); }

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Windows refuses to replace a file while anyone has it open (a reader loading it, another
    // writer's rename in flight): that lasts moments, so the rename is tried again for a
    // while (at most about 0.2 s) before it counts as failed.
    constexpr int ATTEMPTS = 60;
    for (int attempt = 1;; ++attempt) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
        const DWORD error = GetLastError();
        const bool busy = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        std::error_code ignored;
        if (!busy || attempt == ATTEMPTS || std::filesystem::is_directory(to, ignored)) {
            SetLastError(error);
            return failure_at(to);
        }
        Sleep(static_cast<DWORD>(1 + attempt / 10));
    }
}

std::error_code truncate_existing(const std::filesystem::path& path) {
    auto file = open_regular(path, GENERIC_WRITE, OPEN_EXISTING);
    if (!file) return file.error();
    FILE_END_OF_FILE_INFO empty{};
    if (!SetFileInformationByHandle(file->get(), FileEndOfFileInfo, &empty, sizeof empty)) {
        return last_error();
    }
    return {};
}

std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes,
                                   Create how) {
    // A link at the name goes, not what it points to. A new file takes the folder's access
    // list, never the one of a file that stood here before.
    if (how == Create::Replace && !DeleteFileW(path.c_str()) &&
        GetLastError() != ERROR_FILE_NOT_FOUND) {
        return failure_at(path);
    }
    Handle file(open_handle(path, GENERIC_WRITE, CREATE_NEW));
    if (!file.valid()) return failure_at(path);
    if (auto failed = write_all_to(file.get(), bytes)) return failed;
    if (!FlushFileBuffers(file.get())) return last_error();
    if (!file.close()) return last_error();
    return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes, Owner) {
    auto file = open_regular(path, GENERIC_READ, OPEN_EXISTING);
    if (!file) return std::unexpected(file.error());
    return reading::read_whole(size_of(file->get()), max_bytes, read_some_of(file->get()));
}

std::expected<std::string, std::error_code> read_file_end(const std::filesystem::path& path,
                                                          std::size_t max_bytes) {
    auto file = open_regular(path, GENERIC_READ, OPEN_EXISTING);
    if (!file) return std::unexpected(file.error());
    const std::uint64_t size = size_of(file->get());
    if (size > max_bytes) {
        LARGE_INTEGER start{};
        start.QuadPart = static_cast<LONGLONG>(size - max_bytes);
        if (!SetFilePointerEx(file->get(), start, nullptr, FILE_BEGIN)) {
            return std::unexpected(last_error());
        }
    }
    return reading::read_at_most(max_bytes, read_some_of(file->get()));
}

}  // namespace tonvera::platform
