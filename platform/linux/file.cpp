#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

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

bool AppendFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written == -1 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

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

}  // namespace tonvera::platform
