// Runs a coroutine to completion on a fresh io_context of the calling thread, as the
// streaming thread does, failing the test when it takes longer than a limit.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>

namespace tonvera::testing {

template <class T>
std::optional<T> run_for(asio::io_context& io, asio::awaitable<T> task,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
        if (e) failure = e;
        else result.emplace(std::move(value));
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!result && !failure && std::chrono::steady_clock::now() < deadline) {
        io.run_one_until(deadline);
    }
    if (failure) std::rethrow_exception(failure);
    EXPECT_TRUE(result.has_value()) << "the coroutine did not finish in time";
    return result;
}

}  // namespace tonvera::testing
