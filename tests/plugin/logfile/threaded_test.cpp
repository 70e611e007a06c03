/*
 * Runs four threads that log at once through one set-up log, alongside a tail read. It then checks
 * the file line by line: each thread pads its messages with its own letter, so a line mixed from
 * two writes fails, and a set of message prefixes proves that none were lost or duplicated.
 */
#include "tests/plugin/logfile/log_fixture.hpp"

#include <set>
#include <thread>

namespace tonvera::testing {
namespace {

TEST_F(LogTest, LinesOfConcurrentThreadsNeverInterleave) {
    constexpr int THREADS = 4;
    constexpr int LINES = 300;
    logfile::init(dir);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([t] {
                const std::string padding(200, static_cast<char>('a' + t));
                for (int i = 0; i < LINES; ++i) {
                    logfile::log("INFO",
                                 std::to_string(t) + " " + std::to_string(i) + " " + padding);
                }
            });
        }
        // A tail read may run beside the writers.
        EXPECT_TRUE(logfile::read_tail(logfile::LOG_TAIL_BYTES).has_value());
    }
    const auto lines = lines_of(read_file(current()));
    // One start line plus 4 × 300 messages gives 1201 lines.
    ASSERT_EQ(lines.size(), 1u + THREADS * LINES);
    EXPECT_NE(message_of(lines[0], "INFO").find("started, process"), std::string::npos);
    std::set<std::string> seen;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string message = message_of(lines[i], "INFO");
        // The first character of a message is its thread's digit, and the last 200 must be that
        // thread's letter.
        const int t = message.empty() ? -1 : message[0] - '0';
        ASSERT_TRUE(t >= 0 && t < THREADS) << lines[i];
        ASSERT_EQ(message.substr(message.size() - 200),
                  std::string(200, static_cast<char>('a' + t)))
            << lines[i];
        // The "thread index " prefixes are unique, so 1200 distinct entries means every line
        // landed exactly once.
        seen.insert(message.substr(0, message.size() - 200));
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(THREADS * LINES));
}

}  // namespace
}  // namespace tonvera::testing
