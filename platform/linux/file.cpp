#include "platform/file.hpp"

#include "platform/common/file_reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace tonvera::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd = -1;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd == -1 && errno == EINTR);
    return fd;
}

// Closes on every way out; close() reports the failure of the close itself, which on network
// file systems can be the first sign of a failed write.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ != -1) ::close(fd_);
    }
    int get() const { return fd_; }
    int close() { return ::close(std::exchange(fd_, -1)); }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Continues after short and interrupted writes; a write that takes nothing is an I/O error.
std::error_code write_all_to(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written == -1 && errno == EINTR) continue;
        if (written == -1) return last_error();
        if (written == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Opens path without waiting for a FIFO's other end and without following a link at its name,
// and keeps it only when it is a regular file (of the user, when owner asks for it).
std::expected<Fd, std::error_code> open_regular(const std::filesystem::path& path, int flags,
                                                Owner owner = Owner::Anyone) {
    Fd fd(open_retrying(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (fd.get() == -1) {
        // ELOOP: a link at the name; ENXIO: a FIFO or socket that nobody reads.
        if (errno == ELOOP || errno == ENXIO) return std::unexpected(FileError::NotRegular);
        return std::unexpected(last_error());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
    if (S_ISDIR(info.st_mode)) {
        return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    }
    if (!S_ISREG(info.st_mode)) return std::unexpected(FileError::NotRegular);
    if (owner != Owner::Anyone && info.st_uid != ::geteuid()) {
        return std::unexpected(FileError::NotOwned);
    }
    if (owner == Owner::UserAlone && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        return std::unexpected(FileError::OpenToOthers);
    }
    // Only the open was not to block; reads and writes of a regular file never do anyway.
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
        return std::unexpected(last_error());
    }
    return fd;
}

std::uint64_t size_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

// One read(2), repeated when a signal interrupted it.
auto read_some_of(int fd) {
    return [fd](char* into, std::size_t room) -> std::expected<std::size_t, std::error_code> {
        for (;;) {
            const ssize_t got = ::read(fd, into, room);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return std::unexpected(last_error());
        }
    };
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

std::optional<std::uint32_t> permission_bits(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(info.st_mode & 07777);
}

std::error_code create_private_directories(const std::filesystem::path& folder) {
    try {
        // Walk down from the root; a parent that exists (or that refuses mkdir, such as a
        // read-only root) is passed over, and the last failure explains a missing folder.
        std::error_code failure;
        std::filesystem::path partial;
        for (const auto& part : folder) {
            partial /= part;
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) failure = last_error();
        }
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) return {};
        if (failure) return failure;
        return error ? error : std::make_error_code(std::errc::not_a_directory);
    } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
}

std::expected<AppendFile, std::error_code> AppendFile::open(const std::filesystem::path& path) {
    auto fd = open_regular(path, O_WRONLY | O_APPEND | O_CREAT);
    if (!fd) return std::unexpected(fd.error());
    return AppendFile(fd->release());
}

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        if (fd_ != -1) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

AppendFile::~AppendFile() {
    if (fd_ != -1) ::close(fd_);
}

std::uint64_t AppendFile::size() const { return size_of(fd_); }

bool AppendFile::write_all(std::string_view bytes) { return !write_all_to(fd_, bytes); }

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

std::error_code truncate_existing(const std::filesystem::path& path) {
    auto fd = open_regular(path, O_WRONLY);
    if (!fd) return fd.error();
    if (::ftruncate(fd->get(), 0) != 0) return last_error();
    return {};
}

std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes,
                                   Create how) {
    if (how == Create::Replace && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return last_error();
    }
    // O_EXCL: a file created just now, never one that another opener placed at the name
    // since (nor a link, which O_EXCL never follows).
    Fd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (fd.get() == -1) return last_error();
    if (auto failed = write_all_to(fd.get(), bytes)) return failed;
    if (::fsync(fd.get()) != 0) return last_error();
    if (fd.close() != 0) return last_error();
    return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes, Owner owner) {
    auto fd = open_regular(path, O_RDONLY, owner);
    if (!fd) return std::unexpected(fd.error());
    return reading::read_whole(size_of(fd->get()), max_bytes, read_some_of(fd->get()));
}

std::expected<std::string, std::error_code> read_file_end(const std::filesystem::path& path,
                                                          std::size_t max_bytes) {
    auto fd = open_regular(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    const std::uint64_t size = size_of(fd->get());
    if (size > max_bytes &&
        ::lseek(fd->get(), static_cast<off_t>(size - max_bytes), SEEK_SET) == -1) {
        return std::unexpected(last_error());
    }
    return reading::read_at_most(max_bytes, read_some_of(fd->get()));
}

}  // namespace tonvera::platform
