/*
 * Tests POSIX system services. set_thread_name must cut a name to what the thread keeps, and
 * open_url and open_folder must hand their target to the default handler. FakeOpener receives the
 * handler call and reports the arguments and pid it saw; with hold it keeps that process running
 * until release, so the test can show open_url returning before the handler ends.
 */
#include "platform/system.hpp"
#include "tests/support/fake_opener.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace tonvera {
namespace {

TEST(ThreadName, IsCutToWhatTheSystemKeeps) {
    struct Case {
        std::string name, kept;
    };
    // The system keeps 15 bytes of a thread name. "tonvera-caf" plus the 2-byte character plus
    // "-x" is exactly 15. In the last case the 2-byte character would need bytes 15 and 16, so the
    // name stops at 14.
    const Case cases[] = {
        {"tonvera-stream", "tonvera-stream"},
        {"tonvera-session-attempt", "tonvera-session"},
        {"tonvera-caf\xC3\xA9-xyz", "tonvera-caf\xC3\xA9-x"},
        {"tonvera-123456\xC3\xA9", "tonvera-123456"},  // no half character
    };
    for (const Case& c : cases) {
        std::string seen;
        // Each case runs on a new thread, so the test's own thread keeps its name, and the name is
        // read back from inside that thread.
        std::thread([&] {
            platform::set_thread_name(c.name);
            char buffer[64] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            seen = buffer;
        }).join();
        EXPECT_EQ(seen, c.kept);
    }
}

TEST(OpenWithDefaultHandler, PassesOneArgumentVerbatimWithoutWaitingAndReapsTheHandler) {
    testing::FakeOpener opener(/*hold=*/true);
    const std::string url = "https://example.com/a b?q=$(touch pwned)&x=`id`;exit 1";
    ASSERT_TRUE(platform::open_url(url).has_value());  // returned while the handler still runs
    const auto call = opener.wait_for_call();
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->arguments, std::vector<std::string>{url});
    // Signal 0 only checks that the process exists, which shows open_url returned while the
    // handler still ran.
    EXPECT_EQ(::kill(static_cast<pid_t>(call->pid), 0), 0);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    opener.release();
    // After release the handler exits, and it must be reaped so that no zombie process remains.
    EXPECT_TRUE(testing::wait_until_reaped(call->pid));
}

TEST(OpenWithDefaultHandler, GivesFoldersAsAbsolutePaths) {
    testing::FakeOpener opener;
    testing::TempDir tmp;
    const auto cwd = std::filesystem::current_path();
    // The working directory moves to tmp, so the relative name resolves there. It is restored
    // before any assertion can return. A name starting with a dash reaches the handler as an
    // absolute path, where it cannot read as an option.
    std::filesystem::current_path(tmp.path());
    const auto opened = platform::open_folder("-logs");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(opened.has_value());
    const auto call = opener.wait_for_call();
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->arguments, std::vector<std::string>{(tmp / "-logs").string()});
    EXPECT_TRUE(testing::wait_until_reaped(call->pid));
}

TEST(OpenWithDefaultHandler, ReportsWhatCannotBeOpened) {
    testing::TempDir empty;
    // With PATH naming an empty folder no handler can be found, and the error is the system's text
    // for ENOENT.
    const testing::ScopedEnv path("PATH", empty.path().string());
    const auto missing = platform::open_url("https://example.com/");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");

    // Never handed to the handler, where it would read as an option.
    testing::FakeOpener opener;
    // Text that is not an address, or is empty, is refused before any process starts; a
    // zero-second wait confirms the fake saw no call.
    const auto option = platform::open_url("--manual");
    ASSERT_FALSE(option.has_value());
    EXPECT_EQ(option.error(), "not an address");
    EXPECT_FALSE(platform::open_url("").has_value());
    EXPECT_FALSE(opener.wait_for_call(std::chrono::seconds(0)).has_value());
}

}  // namespace
}  // namespace tonvera
