// An in-memory byte stream behind the control stream's interface: a reader that hands out
// prepared bytes a few at a time and then ends or fails, and a writer that collects what it
// accepts and then stops accepting or fails. Every operation suspends once on the executor,
// as a real stream would, so callers are exercised across real resumptions.
#pragma once

#include "protocol/stream.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tonvera::testing {

inline constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();

class MemoryReader final : public protocol::AsyncReader {
public:
    // Each read hands out at most chunk bytes.
    explicit MemoryReader(std::vector<std::uint8_t> bytes, std::size_t chunk = UNLIMITED)
        : bytes_(std::move(bytes)), chunk_(std::max<std::size_t>(chunk, 1)) {}

    // Once the bytes are used up, reads fail with this text instead of ending the stream.
    void fail_at_end(std::string error) { error_ = std::move(error); }

    // How many bytes the reads have taken so far.
    std::size_t consumed() const { return pos_; }

    asio::awaitable<std::expected<std::size_t, std::string>> read_some(
        std::span<std::uint8_t> buffer) override {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        if (pos_ == bytes_.size()) {
            if (error_) co_return std::unexpected(*error_);
            co_return std::size_t{0};
        }
        const std::size_t n = std::min({buffer.size(), chunk_, bytes_.size() - pos_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buffer.begin());
        pos_ += n;
        co_return n;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
    std::optional<std::string> error_;
};

class MemoryWriter final : public protocol::AsyncWriter {
public:
    // Each write accepts at most chunk bytes.
    explicit MemoryWriter(std::size_t chunk = UNLIMITED)
        : chunk_(std::max<std::size_t>(chunk, 1)) {}

    // After capacity bytes in all, writes accept nothing, or fail with error when one is given.
    void limit(std::size_t capacity, std::optional<std::string> error = std::nullopt) {
        capacity_ = capacity;
        error_ = std::move(error);
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t writes() const { return writes_; }

    asio::awaitable<std::expected<std::size_t, std::string>> write_some(
        std::span<const std::uint8_t> bytes) override {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        ++writes_;
        if (bytes_.size() >= capacity_ && error_) co_return std::unexpected(*error_);
        const std::size_t n = std::min({bytes.size(), chunk_, capacity_ - bytes_.size()});
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        co_return n;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t chunk_;
    std::size_t capacity_ = UNLIMITED;
    std::optional<std::string> error_;
    std::size_t writes_ = 0;
};

// Runs one coroutine to its end on an io_context of its own and returns its result.
template <class T>
T run(asio::awaitable<T> task) {
    asio::io_context context;
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(task), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e) result.emplace(std::move(value));
    });
    context.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

}  // namespace tonvera::testing
