// Files that must stay private to the user and open to other readers: the log file and its
// folder, the account file and the token key. Linux creates files 0600 and folders 0700 (the
// mode is given to the call that creates them, never set afterwards); Windows opens files
// shared for reading, writing and deleting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace tonvera::platform {

// A path from UTF-8 text (a path the user typed) and back (a path in a log line). Windows
// names files in UTF-16: invalid UTF-8 becomes U+FFFD on the way in, an unpaired surrogate of
// a Windows name U+FFFD on the way out. Linux names are bytes and pass as they are.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// Creates folder and every missing parent (private to the user); an existing folder is fine.
std::error_code create_private_directories(const std::filesystem::path& folder);

// A file open for appending, created private to the user when missing. Closed on destruction
// (never inherited by child processes).
class AppendFile {
public:
    static std::expected<AppendFile, std::error_code> open(const std::filesystem::path& path);

    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    // The file's current length, or 0 when it cannot be read.
    std::uint64_t size() const;
    // Writes all of bytes, continuing after short and interrupted writes; false when a write
    // failed or took nothing (the rest is then not written).
    bool write_all(std::string_view bytes);

private:
#ifdef _WIN32
    explicit AppendFile(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;  // a HANDLE
#else
    explicit AppendFile(int fd) : fd_(fd) {}
    int fd_ = -1;
#endif
};

// A folder where a file must be read, written or replaced fails with errc::is_a_directory.

// Renames from to to, replacing a file already at to.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Empties an existing file in place (opening it for writing with truncation); never creates.
std::error_code truncate_existing(const std::filesystem::path& path);

enum class Create {
    Truncate,   // create the file, or empty an existing one
    Exclusive,  // create the file; fail when anything stands at the path already
};

// Writes all of bytes to a file created private to the user, and flushes them to the disk
// before it returns, so that a rename that follows never publishes a file whose bytes a crash
// lost. A failure leaves whatever was written so far.
std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes,
                                   Create how);

// The file's bytes, at most max_bytes of them (a longer file is cut there). A folder or an
// unreadable file is an error, never an exception.
std::expected<std::string, std::error_code> read_file(
    const std::filesystem::path& path,
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace tonvera::platform
