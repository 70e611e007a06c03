#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ != -1) ::close(fd_);
    }
    int get() const { return fd_; }
    int close() { return ::close(std::exchange(fd_, -1)); }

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

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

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
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd == -1) return std::unexpected(last_error());
    return AppendFile(fd);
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

std::uint64_t AppendFile::size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || info.st_size < 0) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

bool AppendFile::write_all(std::string_view bytes) { return !write_all_to(fd_, bytes); }

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

std::error_code truncate_existing(const std::filesystem::path& path) {
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd == -1) return last_error();
    ::close(fd);
    return {};
}

std::error_code write_private_file(const std::filesystem::path& path, std::string_view bytes,
                                   Create how) {
    const int flags = O_WRONLY | O_CREAT | (how == Create::Exclusive ? O_EXCL : O_TRUNC);
    Fd fd(open_retrying(path.c_str(), flags, 0600));
    if (fd.get() == -1) return last_error();
    if (auto failed = write_all_to(fd.get(), bytes)) return failed;
    if (::fsync(fd.get()) != 0) return last_error();
    if (fd.close() != 0) return last_error();
    return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes) {
    Fd fd(open_retrying(path.c_str(), O_RDONLY));
    if (fd.get() == -1) return std::unexpected(last_error());
    try {
        std::string bytes;
        while (bytes.size() < max_bytes) {
            const std::size_t had = bytes.size();
            // Read straight into the result, growing it in steps: a small file costs one
            // allocation, and no copy of its bytes is left behind in another buffer.
            const std::size_t room = std::min(max_bytes - had, std::max<std::size_t>(4096, had));
            bytes.resize(had + room);
            const ssize_t got = ::read(fd.get(), bytes.data() + had, room);
            const int failure = got == -1 ? errno : 0;
            bytes.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            if (failure == EINTR) continue;
            if (failure != 0) {
                return std::unexpected(std::error_code(failure, std::generic_category()));
            }
            if (got == 0) break;
        }
        return bytes;
    } catch (...) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
}

}  // namespace tonvera::platform
