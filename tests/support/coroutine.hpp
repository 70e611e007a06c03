// Runs a coroutine to completion on an io_context of the calling thread, as the streaming
// thread does, failing the test when it takes longer than a limit.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>

namespace tonvera::testing {

namespace detail {
template <class Done>
void run_until_done(asio::io_context& io, Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_until(deadline);
    EXPECT_TRUE(done()) << "the coroutine did not finish in time";
}
}  // namespace detail

// asio hands a spawned coroutine's value to its handler and needs a default value for the
// case of an exception; an optional has one whatever T is.
template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

// The coroutine's value, or none when it did not finish within limit. An exception it
// throws is thrown here.
template <class T>
    requires(!std::is_void_v<T>)
std::optional<T> run_for(asio::io_context& io, asio::awaitable<T> task,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(io, optional_of(std::move(task)),
                   [&](std::exception_ptr e, std::optional<T> value) {
                       if (e)
                           failure = e;
                       else
                           result = std::move(value);
                   });
    detail::run_until_done(
        io, [&] { return result || failure; }, limit);
    if (failure) std::rethrow_exception(failure);
    return result;
}

// Whether the coroutine finished within limit.
inline bool run_for(asio::io_context& io, asio::awaitable<void> task,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    bool finished = false;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
        failure = e;
        finished = true;
    });
    detail::run_until_done(
        io, [&] { return finished; }, limit);
    if (failure) std::rethrow_exception(failure);
    return finished;
}

}  // namespace tonvera::testing
