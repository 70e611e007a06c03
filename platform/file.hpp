// Files that must stay private to the user and open to other readers: the log file and its
// folder, the account file and the token key. Linux creates files 0600 and folders 0700 (the
// mode is given to the call that creates them, never set afterwards); Windows opens files
// shared for reading, writing and deleting.
//
// Other programs, or the user, can put anything at these paths. Every file here is opened
// without blocking and without following a symbolic link at its name, and used only when it
// is a regular file: a FIFO would block the opener for good, a device such as /dev/zero never
// ends, and a link would lead a write somewhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace tonvera::platform {

enum class FileError {
    NotRegular = 1,  // a FIFO, a device, a socket or a symbolic link stands at the path
    NotOwned,        // the file belongs to another user
    OpenToOthers,    // group or other users may read, write or run the file
};

const std::error_category& file_category();
std::error_code make_error_code(FileError error);

// A failed step and the file or folder it failed at (empty when it is about none), so that a
// warning names the file that is at fault, not the one the caller was after.
struct FileFailure {
    std::error_code code;
    std::filesystem::path path;

    // "<path>: <what failed>", or what failed alone.
    std::string text() const;
};

// A path from UTF-8 text (a path the user typed) and back (a path in a log line). Windows
// names files in UTF-16: invalid UTF-8 becomes U+FFFD on the way in, an unpaired surrogate of
// a Windows name U+FFFD on the way out. Linux names are bytes and pass as they are.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// Creates folder and every missing parent (private to the user); an existing folder is fine.
std::error_code create_private_directories(const std::filesystem::path& folder);

// A file open for appending, created private to the user when missing. Closed on destruction
// (never inherited by child processes). Anything but a regular file at the path fails.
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

// Puts bytes at path as one whole: written to a new file of this writer's own next to it
// (created private to the user, never opened before), flushed, then renamed over path. Any
// number of writers, threads or processes, may publish at once: a reader of path always finds
// one writer's whole text, and the last rename wins. A failure removes the new file and
// leaves what stood at path untouched.
std::expected<void, FileFailure> publish_file(const std::filesystem::path& path,
                                              std::string_view bytes);

// Empties an existing regular file in place; never creates.
std::error_code truncate_existing(const std::filesystem::path& path);

enum class Create {
    // A new file in place of a file that stands at the path, which is removed first: the new
    // file never takes over an old one's permissions, nor is it written through a link.
    Replace,
    Exclusive,  // create the file; fail when anything stands at the path already
};

// Writes all of bytes to a file created private to the user, and flushes them to the disk
// before it returns, so that a rename that follows never publishes a file whose bytes a crash
// lost. A failure leaves whatever was written so far.
std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes,
                                   Create how);

// Who must own a file that is read. Linux compares with the effective user, and for
// UserAlone also refuses a file that the group or others may use (as ssh refuses such a
// private key); Windows keeps other users out by the folder's access list and checks nothing
// here.
enum class Owner { Anyone, User, UserAlone };

// The permission bits of the file at path (0644), not following a link; none on Windows,
// which has no such bits, or when nothing stands there.
std::optional<std::uint32_t> permission_bits(const std::filesystem::path& path);

// The bytes of the regular file at path. A file longer than max_bytes fails with
// errc::file_too_large; a folder or an unreadable file is an error, never an exception.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes,
                                                      Owner owner = Owner::Anyone);

// The last at most max_bytes of the regular file at path (all of a shorter file).
std::expected<std::string, std::error_code> read_file_end(const std::filesystem::path& path,
                                                          std::size_t max_bytes);

}  // namespace tonvera::platform

template <>
struct std::is_error_code_enum<tonvera::platform::FileError> : std::true_type {};
