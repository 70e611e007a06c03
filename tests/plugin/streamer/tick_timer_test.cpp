#include "plugin/streamer/tick_timer.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace tonvera::streamer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Turns the io_context as the streaming thread does until done, or until a limit that only
// a hang reaches.
template <class Done>
void drive_until(TickTimer& timer, Done done) {
    const auto limit = Clock::now() + 20s;
    while (!done() && Clock::now() < limit) ASSERT_TRUE(timer.drive());
    EXPECT_TRUE(done()) << "the io_context stopped making progress";
}

TEST(TickTimer, SleepsNeverEndEarlyAndWorkThatIsReadyRunsMeanwhile) {
    asio::io_context io(1);
    TickTimer timer(io);
    bool slept = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Due already, then ahead: each ends at or after its deadline, on its own turn.
            for (const auto ahead : {-1ms, 0ms, 5ms, 5ms, 20ms}) {
                const auto deadline = Clock::now() + ahead;
                co_await timer.sleep_until(deadline);
                EXPECT_GE(Clock::now(), deadline) << ahead.count() << " ms ahead";
            }
            slept = true;
        },
        asio::detached);
    // A chain of ready handlers, each posting the next, while the sleeps wait.
    int ran = 0;
    std::function<void()> next = [&] {
        if (++ran < 200) asio::post(io, next);
    };
    asio::post(io, next);
    drive_until(timer, [&] { return slept && ran == 200; });
}

TEST(TickTimer, ACancelledSleepGivesWayAndTheNextOneStillEnds) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context io(1);
    TickTimer timer(io);
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // As the stop watch races the connect: the loser's sleep is cancelled.
            asio::steady_timer other(io, 1ms);
            const auto first =
                co_await (timer.sleep_for(1h) || other.async_wait(asio::use_awaitable));
            EXPECT_EQ(first.index(), 1u);
            const auto deadline = Clock::now() + 2ms;
            co_await timer.sleep_until(deadline);
            EXPECT_GE(Clock::now(), deadline);
            done = true;
        },
        asio::detached);
    drive_until(timer, [&] { return done; });
}

}  // namespace
}  // namespace tonvera::streamer
