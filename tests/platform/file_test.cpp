#include "platform/file.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tonvera {
namespace {

TEST(PrivateDirectories, CreatesMissingFoldersForTheUserOnly) {
    testing::TempDir tmp;
    ::chmod(tmp.path().c_str(), 0755);
    const auto folder = tmp / "a" / "b" / "logs";
    EXPECT_FALSE(platform::create_private_directories(folder));
    EXPECT_EQ(testing::file_mode(tmp.path()), 0755u);  // an existing parent is left as it is
    EXPECT_EQ(testing::file_mode(tmp / "a"), 0700u);
    EXPECT_EQ(testing::file_mode(tmp / "a" / "b"), 0700u);
    EXPECT_EQ(testing::file_mode(folder), 0700u);
}

TEST(AppendFile, CreatesPrivatelyAndAppends) {
    testing::TempDir tmp;
    const auto path = tmp / "a.log";
    {
        auto file = platform::AppendFile::open(path);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->size(), 0u);
        EXPECT_TRUE(file->write_all("one\n"));
    }
    EXPECT_EQ(testing::file_mode(path), 0600u);
    auto file = platform::AppendFile::open(path);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->size(), 4u);
    EXPECT_TRUE(file->write_all("two\n"));
    EXPECT_EQ(testing::read_file(path), "one\ntwo\n");

    std::filesystem::create_directory(tmp / "dir");
    EXPECT_FALSE(platform::AppendFile::open(tmp / "dir").has_value());
}

TEST(AppendFile, ReportsAFailedWrite) {
    auto full = platform::AppendFile::open("/dev/full");
    ASSERT_TRUE(full.has_value());
    EXPECT_FALSE(full->write_all("lost"));
}

TEST(PrivateFile, IsTheUsersAloneAndReportsAFullDisk) {
    testing::TempDir tmp;
    const auto path = tmp / "account.json";
    EXPECT_FALSE(platform::write_private_file(path, "text", platform::Create::Truncate));
    EXPECT_EQ(testing::file_mode(path), 0600u);
    EXPECT_EQ(platform::write_private_file("/dev/full", "lost", platform::Create::Truncate),
              std::errc::no_space_on_device);
}

}  // namespace
}  // namespace tonvera
