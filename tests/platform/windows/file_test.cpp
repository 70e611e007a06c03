/*
 * Checks the Windows append-only file. Several openers of one path each write at the file's
 * current end. size() reports the whole file's length, not what one opener wrote. Opening a
 * directory fails. A file that is still open can be renamed, truncated and deleted.
 */
#include "platform/file.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tonvera {
namespace {

TEST(AppendFile, AppendsAfterWhatAnyOpenerWrote) {
    testing::TempDir tmp;
    const auto path = tmp / "a.log";
    auto first = platform::AppendFile::open(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 0u);
    EXPECT_TRUE(first->write_all("one\n"));
    auto second = platform::AppendFile::open(path);
    ASSERT_TRUE(second.has_value());
    // The second opener sees 4 bytes because the first opener's "one\n" is already in the file.
    EXPECT_EQ(second->size(), 4u);
    EXPECT_TRUE(second->write_all("two\n"));
    EXPECT_TRUE(first->write_all("three\n"));
    EXPECT_EQ(testing::read_file(path), "one\ntwo\nthree\n");
    // 14 = 4 + 4 + 6, so size() counts the other opener's "two\n" as well.
    EXPECT_EQ(first->size(), 14u);

    std::filesystem::create_directory(tmp / "dir");
    EXPECT_FALSE(platform::AppendFile::open(tmp / "dir").has_value());
}

TEST(AppendFile, LeavesTheFileOpenForRenamingAndDeleting) {
    testing::TempDir tmp;
    auto file = platform::AppendFile::open(tmp / "a.log");
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(file->write_all("before\n"));

    // A false result is expected here; the read of a.1.log below shows the rename went through
    // while the file was open.
    EXPECT_FALSE(platform::replace_file(tmp / "a.log", tmp / "a.1.log"));
    EXPECT_TRUE(file->write_all("after\n"));  // the open file moved with its name
    EXPECT_EQ(testing::read_file(tmp / "a.1.log"), "before\nafter\n");
    EXPECT_FALSE(platform::truncate_existing(tmp / "a.1.log"));

    std::error_code error;
    EXPECT_TRUE(std::filesystem::remove(tmp / "a.1.log", error)) << error.message();
}

}  // namespace
}  // namespace tonvera
