/*
 * Tests the process-wide log. format_line turns each message into one UTC-stamped line with
 * controls escaped. init takes the first folder it is given but creates nothing until a line is
 * logged. The file rotates to a single predecessor once a line would pass LOG_MAX_BYTES. read_tail
 * joins both files and trims the result to whole lines and characters. open_log_folder creates the
 * folder and hands it to the system's opener. The LogTest fixture resets the log before and after
 * each test, and the looping tests also reset it per case. A file the log starts always opens with
 * the line that start_message builds.
 */
#include "platform/system.hpp"
#include "tests/plugin/logfile/log_fixture.hpp"
#include "tests/support/deadline.hpp"
#include "tests/support/fake_opener.hpp"
#include "tests/support/scoped_env.hpp"
#include "tonvera/build_config.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>
#include <iostream>

namespace tonvera::testing {
namespace {

using namespace std::chrono;
using logfile::LOG_MAX_BYTES;

// The message of the first line a set-up log writes, carrying the build commit and this process's
// id. Tests compare against it, and one test measures its length.
std::string start_message() {
    return "Tonvera 0.2.5 (" + std::string(build::BUILD_COMMIT) + ") started, process " +
           std::to_string(platform::process_id());
}

// Length of the line that carries a message: stamp, blank, level, blank, message, line feed.
constexpr std::size_t LINE_OVERHEAD = 24 + 1 + 5 + 1 + 1;

// Milliseconds are cut, not rounded, so 59.999999 s shows as .999. A time before the epoch shows
// as the epoch. Levels are padded to five characters, so a four-letter level is followed by two
// blanks.
TEST(LogLine, HasAUtcStampWithTruncatedMillisecondsAndAPaddedLevel) {
    struct Case {
        system_clock::time_point at;
        const char* level;
        const char* line;
    };
    // Builds midnight of a calendar day with C++20 chrono, so each case can add hours and
    // fractions of a second to it.
    const auto date = [](int y, unsigned m, unsigned d) {
        return system_clock::time_point(sys_days{year{y} / month{m} / day{d}});
    };
    const Case cases[] = {
        {system_clock::time_point{}, "INFO", "1970-01-01T00:00:00.000Z INFO  hello\n"},
        {system_clock::time_point{} - hours(5), "INFO", "1970-01-01T00:00:00.000Z INFO  hello\n"},
        {date(2024, 2, 29) + hours(23) + minutes(59) + seconds(59) + microseconds(999999), "WARN",
         "2024-02-29T23:59:59.999Z WARN  hello\n"},
        {date(2009, 7, 4) + hours(1) + minutes(2) + seconds(3) + milliseconds(45), "INFO",
         "2009-07-04T01:02:03.045Z INFO  hello\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logfile::detail::format_line(c.at, c.level, "hello"), c.line);
    }
}

// Whatever a message carries, a call makes one line, and the line shows what it held: line
// breaks, the other C0 controls, DEL, C1 controls and the Unicode line and paragraph
// separators escaped, bytes that are not UTF-8 as such; every other character as it came.
TEST(LogLine, AMessageStaysOnItsLineAndShowsItsControlCharacters) {
    // The first case shows why escaping matters. Left raw, its line feed and stamp would read as a
    // second log line, and its ESC and NUL would reach whatever displays the file.
    const struct {
        std::string message;
        std::string shown;
    } cases[] = {
        {"Nope.\n2026-01-01T00:00:00.000Z INFO  Linked as @mallory\x1b[2J" + std::string(1, '\0') +
             "end",
         "Nope.\\n2026-01-01T00:00:00.000Z INFO  Linked as @mallory\\u001b[2J\\u0000end"},
        {"a\rb\tc\x7f"
         "d",
         "a\\rb\\tc\\u007fd"},
        {"\x01\x1f", "\\u0001\\u001f"},
        {"C1: \xC2\x80 \xC2\x85 \xC2\x9b \xC2\x9f", "C1: \\u0080 \\u0085 \\u009b \\u009f"},
        {"sep \xE2\x80\xA8 par \xE2\x80\xA9", "sep \\u2028 par \\u2029"},
        {"raw \xff\x9b byte \xC3", "raw \\xff\\x9b byte \\xc3"},
        {"kept: Zo\xC3\xAB \xC2\xA0 \xE2\x80\xA6 \xF0\x9F\x98\x80 C:\\Users\\x \"q\" ~",
         "kept: Zo\xC3\xAB \xC2\xA0 \xE2\x80\xA6 \xF0\x9F\x98\x80 C:\\Users\\x \"q\" ~"},
    };
    // Every case uses the epoch and WARN, so only the message part of the expected line differs.
    for (const auto& c : cases) {
        const std::string line =
            logfile::detail::format_line(system_clock::time_point{}, "WARN", c.message);
        EXPECT_EQ(line, "1970-01-01T00:00:00.000Z WARN  " + c.shown + "\n") << c.message;
    }
}

// Two messages give three lines because the start line goes ahead of the first one.
TEST_F(LogTest, FirstLineOfTheProcessIsTheStartLine) {
    logfile::init(dir);
    logfile::log("INFO", "first");
    logfile::log("WARN", "second");
    const auto lines = lines_of(read_file(current()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(message_of(lines[0], "INFO"), start_message());
    EXPECT_EQ(message_of(lines[1], "INFO"), "first");
    EXPECT_EQ(message_of(lines[2], "WARN"), "second");
    EXPECT_EQ(build::BUILD_COMMIT.size(), 40u);
#ifndef _WIN32  // Windows has no file modes: the folder's access list is inherited
    // On POSIX the file is 0600, and both the log folder and its parent are 0700.
    EXPECT_EQ(file_mode(current()), 0600u);
    EXPECT_EQ(file_mode(dir), 0700u);
    EXPECT_EQ(file_mode(dir.parent_path()), 0700u);
#endif
}

// Without a folder, init leaves the log unset: log drops the line and read_tail gives nullopt
// rather than an empty string.
TEST_F(LogTest, IsSetUpByTheFirstInitThatHasAFolder) {
    logfile::init(std::nullopt);
    logfile::log("INFO", "nowhere");
    EXPECT_EQ(logfile::read_tail(100), std::nullopt);

    logfile::init(dir);
    EXPECT_FALSE(std::filesystem::exists(dir));  // no file until the first line
    // The second init with a folder is ignored, so "other" is never created.
    logfile::init(tmp / "other");
    logfile::log("INFO", "here");
    // The two lines are the start line and "here".
    EXPECT_EQ(lines_of(read_file(current())).size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(tmp / "other"));
    // The file is short enough here that the tail is all of it.
    EXPECT_EQ(logfile::read_tail(logfile::LOG_TAIL_BYTES), read_file(current()));
}

// Size counts from the 600 KiB already on disk. That content, the start line and the filler line
// together make exactly LOG_MAX_BYTES, which does not rotate. The next line would pass the limit,
// so the full file replaces tonvera.1.log and its older text is lost. The new file holds only
// "next", without a second start line.
TEST_F(LogTest, CountsFromAnExistingFileAndRotatesPastOneMebibyte) {
    std::filesystem::create_directories(dir);
    const std::string existing(600 * 1024, 'x');
    write_file(current(), existing);
    write_file(previous(), "older predecessor\n");

    // Fill the file to exactly 1 MiB: not yet past the limit.
    const std::size_t start_line = start_message().size() + LINE_OVERHEAD;
    // The filler line's own overhead is subtracted too, so the file lands exactly on the limit.
    const std::string filler(LOG_MAX_BYTES - existing.size() - start_line - LINE_OVERHEAD, 'f');
    logfile::init(dir);
    logfile::log("INFO", filler);
    EXPECT_EQ(std::filesystem::file_size(current()), LOG_MAX_BYTES);
    EXPECT_EQ(read_file(previous()), "older predecessor\n");

    logfile::log("INFO", "next");
    const std::string rotated = read_file(previous());
    EXPECT_EQ(rotated.size(), LOG_MAX_BYTES);
    EXPECT_EQ(rotated.substr(0, existing.size()), existing);
    const auto lines = lines_of(read_file(current()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(message_of(lines[0], "INFO"), "next");
}

// A line over the limit is not split. The small file (start line plus "small") rotates away first,
// and the huge line then becomes the whole current file, over the limit. The next line rotates it
// in turn.
TEST_F(LogTest, ALineLongerThanTheLimitIsWrittenWholeIntoAnEmptyFile) {
    logfile::init(dir);
    logfile::log("INFO", "small");
    const std::string huge(LOG_MAX_BYTES + 10, 'h');
    logfile::log("INFO", huge);  // rotates the small file away, then lands whole
    EXPECT_EQ(lines_of(read_file(previous())).size(), 2u);
    EXPECT_EQ(std::filesystem::file_size(current()), huge.size() + LINE_OVERHEAD);

    logfile::log("INFO", "after");
    EXPECT_EQ(std::filesystem::file_size(previous()), huge.size() + LINE_OVERHEAD);
    EXPECT_EQ(message_of(lines_of(read_file(current())).at(0), "INFO"), "after");
}

// The x content plus the start line passes the limit, so the first write rotates. The rename fails
// because a folder stands at tonvera.1.log, so the file is emptied and then receives the start
// line, "one" and "two".
TEST_F(LogTest, WhenTheRenameFailsTheFileIsEmptiedInPlace) {
    std::filesystem::create_directories(previous());  // a folder cannot be replaced by a file
    write_file(previous() / "keep", "");
    write_file(current(), std::string(LOG_MAX_BYTES - 10, 'x'));
    logfile::init(dir);
    logfile::log("INFO", "one");
    logfile::log("INFO", "two");
    const auto lines = lines_of(read_file(current()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(message_of(lines[0], "INFO"), start_message());
    EXPECT_EQ(message_of(lines[2], "INFO"), "two");
}

// After the open file is removed, rotation finds nothing to rename or truncate. The big line still
// goes to a new file without a start line. After that, logging stops, so "dropped" never appears
// and no predecessor is made.
TEST_F(LogTest, WhenTheFileCanNeitherBeRenamedNorEmptiedLoggingStops) {
    logfile::init(dir);
    logfile::log("INFO", "first");
    std::filesystem::remove(current());  // still open here; gone for rename and truncation
    const std::string big(LOG_MAX_BYTES, 'b');
    logfile::log("INFO", big);  // still attempted, in a new file
    logfile::log("INFO", "dropped");
    const auto lines = lines_of(read_file(current()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(message_of(lines[0], "INFO"), big);
    EXPECT_FALSE(std::filesystem::exists(previous()));
}

TEST_F(LogTest, ALineThatCannotLandIsLostAndTheNextOneTriesAgain) {
    struct Case {
        const char* name;
        std::filesystem::path blocker;  // a file where the folder must go, or a folder
        bool blocker_is_folder;         // where the file must go
    };
    const Case cases[] = {
        {"file in place of the folder", tmp / "Tonvera", false},
        {"folder in place of the file", tmp / "Tonvera" / "logs" / "tonvera.log", true},
    };
    for (const Case& c : cases) {
        // Cases share one test, so the log state and folder are reset per case.
        logfile::detail::reset_for_tests();
        std::filesystem::remove_all(tmp / "Tonvera");
        if (c.blocker_is_folder) {
            std::filesystem::create_directories(c.blocker);
        } else {
            write_file(c.blocker, "");
        }
        logfile::init(dir);
        logfile::log("INFO", "lost");
        // Once the blocker is gone, the next call creates the folder and file itself.
        std::filesystem::remove_all(c.blocker);
        logfile::log("INFO", "kept");
        // The start line went with the lost line; it is not written again.
        const auto lines = lines_of(read_file(current()));
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(message_of(lines[0], "INFO"), "kept") << c.name;
    }
}

// With limit 10, the joined text "line1\nline2\nline3\n" gives the range "ne2\nline3\n", which is
// cut after its first line feed. With limit 4, "ab" plus two euro signs gives the range AC E2 82
// AC. The stray continuation byte is skipped, leaving one euro sign.
TEST_F(LogTest, TailJoinsBothFilesAndStartsOnAWholeLine) {
    struct Case {
        const char* name;
        std::optional<std::string> previous_text, current_text;
        std::size_t limit;
        std::string tail;
    };
    const std::string euro = "\xE2\x82\xAC";
    const Case cases[] = {
        {"both files within the limit", "a\nb\n", "c\n", 100, "a\nb\nc\n"},
        {"cut after the first line feed of the range", "line1\nline2\n", "line3\n", 10, "line3\n"},
        {"no line feed in the range", std::nullopt, "abcdefghij", 4, "ghij"},
        {"cut inside a character moves forward", std::nullopt, "ab" + euro + euro, 4, euro},
        {"invalid bytes become U+FFFD", "\xFF\n", "a\xC3", 100, "\xEF\xBF\xBD\na\xEF\xBF\xBD"},
        {"a cut inside a character far into long files", std::string(5000, 'p') + "\n",
         "ab" + euro + euro + euro + "\nend\n", 9, "end\n"},
        {"a cut inside a character of the older file", euro + euro + euro + euro + "x\nolder\n",
         "newer\n", 15, "older\nnewer\n"},
        {"no files yet", std::nullopt, std::nullopt, 100, ""},
    };
    logfile::init(dir);
    // init does not create the folder, so the test makes it before writing files there.
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
        std::filesystem::remove(previous());
        std::filesystem::remove(current());
        if (c.previous_text) write_file(previous(), *c.previous_text);
        if (c.current_text) write_file(current(), *c.current_text);
        EXPECT_EQ(logfile::read_tail(c.limit), c.tail) << c.name;
    }
}

// What another program, or the user, may have put where a log file goes: a line is lost (or
// lands in a file of our own) and a tail leaves that file out, at once (a deadline per
// call), and nothing is written or read through a link.
TEST_F(LogTest, WhatIsNotALogFileIsNeitherWaitedForNorFollowed) {
    using namespace std::chrono_literals;
    // A file of the user's outside the log folder; every case checks that it is left unchanged.
    const auto aside = tmp / "elsewhere";
    const auto link = [&](const std::filesystem::path& at, const std::filesystem::path& to) {
        std::error_code made;
        std::filesystem::create_symlink(to, at, made);
        return !made;
    };
    // place returns false where the system refuses to make the link or FIFO, and that case is then
    // skipped.
    const struct {
        const char* name;
        std::function<bool()> place;  // false: not possible on this system
        bool current_blocked;         // the thing stands at tonvera.log
    } cases[] = {
        {"link to a file of the user's at tonvera.log", [&] { return link(current(), aside); },
         true},
        {"link to a file of the user's at tonvera.1.log", [&] { return link(previous(), aside); },
         false},
#ifndef _WIN32
        {"FIFO at tonvera.log", [&] { return ::mkfifo(current().c_str(), 0600) == 0; }, true},
        {"FIFO at tonvera.1.log", [&] { return ::mkfifo(previous().c_str(), 0600) == 0; }, false},
        {"link to /dev/zero at tonvera.log", [&] { return link(current(), "/dev/zero"); }, true},
        {"link to /dev/zero at tonvera.1.log", [&] { return link(previous(), "/dev/zero"); },
         false},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logfile::detail::reset_for_tests();
        std::filesystem::remove_all(tmp / "Tonvera");
        std::filesystem::create_directories(dir);
        write_file(aside, "not a log\n");
        if (!c.place()) {
            std::cout << "skipped \"" << c.name << "\": not possible here\n";
            continue;
        }
        logfile::init(dir);
        // Opening a FIFO with no other end blocks on POSIX, and /dev/zero never ends. The
        // 10-second deadline turns such a hang into a failure, because within gives nullopt when
        // the call does not return in time.
        ASSERT_TRUE(within(10s,
                           [] {
                               logfile::log("INFO", "a line");
                               return true;
                           })
                        .has_value())
            << "logging blocked";
        const auto tail = within(10s, [] { return logfile::read_tail(logfile::LOG_TAIL_BYTES); });
        ASSERT_TRUE(tail.has_value()) << "reading the tail blocked";
        ASSERT_TRUE(tail->has_value());
        EXPECT_EQ(read_file(aside), "not a log\n");
        // With the blocker at tonvera.log, the tail is empty. With it at tonvera.1.log, the tail
        // leaves that file out and shows only the start line and "a line".
        if (c.current_blocked) {
            EXPECT_EQ(**tail, "");
        } else {
            const auto lines = lines_of(**tail);
            ASSERT_EQ(lines.size(), 2u) << **tail;
            EXPECT_EQ(message_of(lines[1], "INFO"), "a line");
        }
    }
}

// XDG_STATE_HOME pointing at tmp makes the default log folder equal the fixture's dir. The call
// creates that folder, passes it as the opener's only argument, and log_dir then reports it.
TEST_F(LogTest, OpenLogFolderCreatesAndOpensTheFolder) {
    const ScopedEnv state("XDG_STATE_HOME", tmp.path().string());
    FakeOpener opener;
    logfile::open_log_folder();  // not set up yet: the known folder's log folder
    const auto call = opener.wait_for_call();
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->arguments, std::vector<std::string>{dir.string()});
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(logfile::log_dir(), dir);
}

TEST_F(LogTest, OpenLogFolderLogsWhyItFailed) {
    TempDir no_programs;
    // A PATH folder with no programs leaves no opener to run, so the failure appears as a WARN
    // line with the system's error text after the start line.
    const ScopedEnv path("PATH", no_programs.path().string());
    logfile::init(dir);
    logfile::open_log_folder();
    const auto lines = lines_of(read_file(current()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(message_of(lines[1], "WARN"),
              "Couldn't open " + dir.string() + ": No such file or directory");
}

}  // namespace
}  // namespace tonvera::testing
