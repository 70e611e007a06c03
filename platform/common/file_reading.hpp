// The reading loops of both systems' file forms, over one system call that reads some bytes:
// read_some(into, room) yields how many it read (0 at the end of the file) or the error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace tonvera::platform::reading {

// Reads into bytes until the end of the file or until it holds max_bytes, straight into the
// result, growing it in steps: a small file costs one allocation, and no copy of its bytes is
// left behind in another buffer.
template <class ReadSome>
std::error_code read_up_to(std::string& bytes, std::size_t max_bytes, ReadSome& read_some) {
    while (bytes.size() < max_bytes) {
        const std::size_t had = bytes.size();
        const std::size_t room = std::min(max_bytes - had, std::max<std::size_t>(4096, had));
        bytes.resize(had + room);
        const std::expected<std::size_t, std::error_code> got = read_some(bytes.data() + had, room);
        bytes.resize(had + got.value_or(0));
        if (!got) return got.error();
        if (*got == 0) break;
    }
    return {};
}

// At most max_bytes from where the file stands.
template <class ReadSome>
std::expected<std::string, std::error_code> read_at_most(std::size_t max_bytes,
                                                         ReadSome read_some) {
    try {
        std::string bytes;
        if (auto failed = read_up_to(bytes, max_bytes, read_some)) return std::unexpected(failed);
        return bytes;
    } catch (...) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
}

// The whole file of the given size, or errc::file_too_large when it is, or grows to be,
// longer than max_bytes.
template <class ReadSome>
std::expected<std::string, std::error_code> read_whole(std::uint64_t size, std::size_t max_bytes,
                                                       ReadSome read_some) {
    const auto too_large = std::make_error_code(std::errc::file_too_large);
    if (size > max_bytes) return std::unexpected(too_large);
    // One byte more than allowed tells a file that grew meanwhile from one that fits.
    auto bytes = read_at_most(max_bytes + (max_bytes < SIZE_MAX ? 1 : 0), read_some);
    if (bytes && bytes->size() > max_bytes) return std::unexpected(too_large);
    return bytes;
}

}  // namespace tonvera::platform::reading
