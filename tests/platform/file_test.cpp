/*
 * Tests how the platform file layer behaves on POSIX: the permission bits of the folders and files
 * it creates, appending, writes that fail when the disk takes no more, replacing stale files, and
 * refusing anything at a path that is not a regular file of the user's. Each test works in its own
 * TempDir, so paths and modes start fresh. FileSizeLimit lowers RLIMIT_FSIZE for the whole process
 * while it lives, which makes writes fail as a full disk would. Calls that could block run under
 * testing::within with a ten-second deadline, so a hang shows up as a missing result instead of a
 * stuck test.
 */
#include "platform/file.hpp"
#include "tests/support/deadline.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>

namespace tonvera {
namespace {

TEST(PrivateDirectories, CreatesMissingFoldersForTheUserOnly) {
    testing::TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    const auto folder = tmp / "a" / "b" / "logs";
    // create_private_directories returns an error code, so EXPECT_FALSE here means success, an
    // empty error_code.
    EXPECT_FALSE(platform::create_private_directories(folder));
    EXPECT_EQ(testing::file_mode(tmp.path()), 0755u);  // an existing parent is left as it is
    // Every folder it makes gets 0700: "a" and "b" as well as the leaf.
    EXPECT_EQ(testing::file_mode(tmp / "a"), 0700u);
    EXPECT_EQ(testing::file_mode(tmp / "a" / "b"), 0700u);
    EXPECT_EQ(testing::file_mode(folder), 0700u);
}

TEST(AppendFile, CreatesPrivatelyAndAppends) {
    testing::TempDir tmp;
    const auto path = tmp / "a.log";
    {
        // The first open creates the file, so size() is 0.
        auto file = platform::AppendFile::open(path);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->size(), 0u);
        EXPECT_TRUE(file->write_all("one\n"));
    }
    // This is checked after the first handle is gone: 0600 shows the file was created for the user
    // alone.
    EXPECT_EQ(testing::file_mode(path), 0600u);
    auto file = platform::AppendFile::open(path);
    ASSERT_TRUE(file.has_value());
    // Reopening does not truncate. size() reports the 4 bytes of "one\n", and the next write lands
    // after them.
    EXPECT_EQ(file->size(), 4u);
    EXPECT_TRUE(file->write_all("two\n"));
    EXPECT_EQ(testing::read_file(path), "one\ntwo\n");

    std::filesystem::create_directory(tmp / "dir");
    // A folder at the path is refused at open instead of giving a handle.
    EXPECT_FALSE(platform::AppendFile::open(tmp / "dir").has_value());
}

// A disk that takes no more: the process's file size limit, which makes writes past it fail
// (EFBIG) like a full disk does, and keeps its signal from ending the test.
class FileSizeLimit {
public:
    // Saves the current limit so the destructor can put it back. Only the soft limit rlim_cur is
    // lowered; rlim_max is kept, so raising it back later needs no privilege.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignoring SIGXFSZ means a write past the limit returns EFBIG instead of the signal ending
        // the process. The previous handler is kept for the destructor.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse order: the limit first, then the signal handler.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    // A copy would restore the saved limit and handler a second time, so copying is deleted.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST(FullDisk, FailsTheWriteThatDoesNotFit) {
    testing::TempDir tmp;
    auto log = platform::AppendFile::open(tmp / "a.log");
    ASSERT_TRUE(log.has_value());
    // The limit is set after the open, so creating the file is unaffected. With 8 bytes, "1234"
    // fits (4 of 8), while "56789" would make 9, so that whole write fails.
    const FileSizeLimit limit(8);
    EXPECT_TRUE(log->write_all("1234"));
    EXPECT_FALSE(log->write_all("56789"));
    // The 21-byte text is over the 8-byte limit, and write_private_file reports this as
    // std::errc::file_too_large.
    EXPECT_EQ(platform::write_private_file(tmp / "account.json", "more than eight bytes",
                                           platform::Create::Replace),
              std::errc::file_too_large);
}

TEST(PrivateFile, IsTheUsersAloneAndNeverTakesOverAStaleFile) {
    testing::TempDir tmp;
    const auto path = tmp / "account.json";
    EXPECT_FALSE(platform::write_private_file(path, "text", platform::Create::Replace));
    EXPECT_EQ(testing::file_mode(path), 0600u);

    // A file left behind open to others, or closed even to its owner, gives way to a new one.
    for (const unsigned stale : {0644u, 0400u}) {
        // The stale text is longer than "new", so reading back exactly "new" shows the file was
        // replaced, not overwritten over its old bytes.
        testing::write_file(path, "stale text, longer than the new one");
        // 0644 checks a file others may read; 0400 checks a file its owner cannot write. Both must
        // give way.
        ASSERT_EQ(::chmod(path.c_str(), stale), 0);
        EXPECT_FALSE(platform::write_private_file(path, "new", platform::Create::Replace));
        EXPECT_EQ(testing::file_mode(path), 0600u);
        EXPECT_EQ(testing::read_file(path), "new");
    }
}

// What another program, or the user, may have put where one of our files goes. Every use of
// the path must end at once (a deadline per step), touch nothing behind a link, and refuse
// what is not a regular file.
TEST(NotARegularFile, IsRefusedWithoutBlockingOrFollowing) {
    using namespace std::chrono_literals;
    // place builds what stands at `at`. aside is a second path that a link may point to, so the
    // test can check it was not written through. refusal is the error every call on `at` must
    // give.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& at, const std::filesystem::path& aside)>
            place;
        std::error_code refusal;
    };
    // FileError::NotRegular converts to an error_code here, so it compares directly with what the
    // calls return.
    const std::error_code not_regular = platform::FileError::NotRegular;
    const Case cases[] = {
        {"FIFO", [](const auto& at, const auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         not_regular},
        {"link to /dev/zero",
         [](const auto& at, const auto&) { std::filesystem::create_symlink("/dev/zero", at); },
         not_regular},
        {"link to a file of the user's",
         [](const auto& at, const auto& aside) {
             testing::write_file(aside, "kept");
             std::filesystem::create_symlink(aside, at);
         },
         not_regular},
        {"link to nothing",
         [](const auto& at, const auto& aside) { std::filesystem::create_symlink(aside, at); },
         not_regular},
        {"socket",
         [](const auto& at, const auto&) {
             // Binding the socket leaves a socket file at the path; closing the descriptor does
             // not remove it.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // Copying at most sizeof sun_path - 1 bytes keeps the last byte zero from the
             // value-initialised struct, so a long path is cut rather than left unterminated.
             std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         not_regular},
        {"folder", [](const auto& at, const auto&) { std::filesystem::create_directory(at); },
         std::make_error_code(std::errc::is_a_directory)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh TempDir per case keeps what one case places from meeting the next.
        testing::TempDir tmp;
        const auto at = tmp / "tonvera.log";
        const auto aside = tmp / "elsewhere";
        c.place(at, aside);
        // This is kept so that any write through a link to aside shows up as a change in the later
        // checks.
        const std::string aside_before = testing::read_file(aside);

        // within gives no value if the call does not finish within 10 s; opening a FIFO for
        // reading would otherwise wait for a writer. The 1 MiB cap is far above anything placed
        // here.
        const auto read = testing::within(10s, [at] { return platform::read_file(at, 1 << 20); });
        ASSERT_TRUE(read.has_value()) << "reading blocked";
        EXPECT_EQ(read->error(), c.refusal);
        // The same refusal is expected when reading only the last 64 bytes.
        const auto end = testing::within(10s, [at] { return platform::read_file_end(at, 64); });
        ASSERT_TRUE(end.has_value()) << "reading the end blocked";
        EXPECT_EQ(end->error(), c.refusal);
        const auto append = testing::within(10s, [at] {
            auto file = platform::AppendFile::open(at);
            // A successful open maps to an empty error_code, so every outcome compares with
            // c.refusal.
            return file ? std::error_code() : file.error();
        });
        ASSERT_TRUE(append.has_value()) << "opening to append blocked";
        EXPECT_EQ(*append, c.refusal);
        const auto truncate =
            testing::within(10s, [at] { return platform::truncate_existing(at); });
        ASSERT_TRUE(truncate.has_value()) << "truncating blocked";
        EXPECT_EQ(*truncate, c.refusal);
        EXPECT_EQ(testing::read_file(aside), aside_before) << "written through the link";
        // This matters where aside started empty. If aside exists now, something created it
        // through a dangling link.
        EXPECT_FALSE(std::filesystem::exists(aside) && aside_before.empty())
            << "created through the link";

        // A new file takes the place of anything but a folder.
        const auto replace = testing::within(10s, [at] {
            // Replace is the one call that may act. It puts a new regular file at the name in
            // place of what stood there.
            return platform::write_private_file(at, "new", platform::Create::Replace);
        });
        ASSERT_TRUE(replace.has_value()) << "replacing blocked";
        // For every not_regular case the replace succeeds, leaving a 0600 file that reads "new".
        // Only the folder case is refused, with is_a_directory.
        if (c.refusal == not_regular) {
            EXPECT_FALSE(*replace) << replace->message();
            EXPECT_EQ(platform::read_file(at, 16), "new");
            EXPECT_EQ(testing::file_mode(at), 0600u);
        } else {
            EXPECT_EQ(*replace, c.refusal);
        }
        // This is checked again after the replace: replacing a link must remove the link itself,
        // not write "new" into its target.
        EXPECT_EQ(testing::read_file(aside), aside_before) << "written through the link";
    }
}

TEST(ReadFile, OnlyAFileOfTheUsersOwnWhenAsked) {
    testing::TempDir tmp;
    const auto path = tmp / "token.key";
    testing::write_file(path, "key");
    // A file the test made is owned by the user, so Owner::User accepts it.
    EXPECT_EQ(platform::read_file(path, 16, platform::Owner::User), "key");
    // geteuid() + 1 is simply a uid other than the caller's, and a gid of -1 leaves the group
    // unchanged. chown to another user needs privilege; without it the test skips after the owned
    // case.
    if (::chown(path.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "cannot give a file to another user here (not root)";
    }
    EXPECT_EQ(platform::read_file(path, 16, platform::Owner::User).error(),
              platform::FileError::NotOwned);
    // Ownership alone does not block a read that does not ask for Owner::User. If the file is
    // still readable, as it is for root, plain read_file returns its text.
    if (::access(path.c_str(), R_OK) == 0) {
        EXPECT_EQ(platform::read_file(path, 16), "key");
    }
}

}  // namespace
}  // namespace tonvera
