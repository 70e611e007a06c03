// The two operations the control framing needs of a byte stream: the control stream of a
// QUIC connection in the plug-in, an in-memory pipe in tests. Both run on the streaming
// thread's asio io_context as coroutines.
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tonvera::protocol {

class AsyncWriter {
public:
    virtual ~AsyncWriter() = default;
    // Writes some of bytes: the number accepted (0 means the stream took nothing), or the
    // stream's own error text.
    virtual asio::awaitable<std::expected<std::size_t, std::string>> write_some(
        std::span<const std::uint8_t> bytes) = 0;
};

class AsyncReader {
public:
    virtual ~AsyncReader() = default;
    // Reads some bytes into buffer: the number read (0 at the end of the stream), or the
    // stream's own error text.
    virtual asio::awaitable<std::expected<std::size_t, std::string>> read_some(
        std::span<std::uint8_t> buffer) = 0;
};

}  // namespace tonvera::protocol
