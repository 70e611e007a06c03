#include "platform/file.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace tonvera::platform {

namespace {

std::error_code last_error() {
    return {static_cast<int>(GetLastError()), std::system_category()};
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

}  // namespace

std::error_code create_private_directories(const std::filesystem::path& folder) {
    // New folders inherit the parent's access list: below the user's profile, that is the
    // user's alone.
    try {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (std::filesystem::is_directory(folder)) return {};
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

bool AppendFile::write_all(std::string_view bytes) {
    constexpr std::size_t MAX_WRITE = 1u << 30;  // WriteFile counts in DWORD
    while (!bytes.empty()) {
        const auto chunk = static_cast<DWORD>(std::min(bytes.size(), MAX_WRITE));
        DWORD written = 0;
        if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return last_error();
    return {};
}

std::error_code truncate_existing(const std::filesystem::path& path) {
    const HANDLE handle = open_handle(path, GENERIC_WRITE, TRUNCATE_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return last_error();
    CloseHandle(handle);
    return {};
}

}  // namespace tonvera::platform
