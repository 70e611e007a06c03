/*
 * Tests the file layer's behaviour that holds on every system. This covers making folder chains,
 * replacing and truncating files, whole-file writes with Replace or Exclusive, capped reads and
 * reads of a file's end, never following a link at the name, and converting paths to and from
 * UTF-8. Each test uses its own TempDir. Calls that return a std::error_code read as success when
 * EXPECT_FALSE holds.
 */
#include "platform/file.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tonvera {
namespace {

TEST(PrivateDirectories, CreatesMissingFoldersButNotThroughAFile) {
    testing::TempDir tmp;
    const auto folder = tmp / "a" / "b" / "logs";
    EXPECT_FALSE(platform::create_private_directories(folder));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // A second call on a chain that already exists also succeeds.
    EXPECT_FALSE(platform::create_private_directories(folder));  // already there

    testing::write_file(tmp / "file", "x");
    // A regular file in the way is an error, whether it sits above the target or is the target
    // itself.
    EXPECT_TRUE(platform::create_private_directories(tmp / "file" / "logs"));
    EXPECT_TRUE(platform::create_private_directories(tmp / "file"));
}

TEST(ReplaceFile, ReplacesAnExistingFileButNotAFolder) {
    testing::TempDir tmp;
    testing::write_file(tmp / "new", "new");
    testing::write_file(tmp / "old", "old");
    // replace_file moves the first path over the second. "old" now holds new's text, and the name
    // "new" is gone.
    EXPECT_FALSE(platform::replace_file(tmp / "new", tmp / "old"));
    EXPECT_EQ(testing::read_file(tmp / "old"), "new");
    EXPECT_FALSE(std::filesystem::exists(tmp / "new"));

    std::filesystem::create_directory(tmp / "folder");
    // A folder as the destination is refused, and the source keeps its content.
    EXPECT_EQ(platform::replace_file(tmp / "old", tmp / "folder"), std::errc::is_a_directory);
    EXPECT_EQ(testing::read_file(tmp / "old"), "new");
    // A missing source gives no_such_file_or_directory, even though the destination is absent as
    // well.
    EXPECT_EQ(platform::replace_file(tmp / "missing", tmp / "other"),
              std::errc::no_such_file_or_directory);
}

TEST(TruncateExisting, EmptiesInPlaceAndNeverCreates) {
    testing::TempDir tmp;
    testing::write_file(tmp / "a.log", "content");
    // The file is emptied, not removed.
    EXPECT_FALSE(platform::truncate_existing(tmp / "a.log"));
    EXPECT_EQ(testing::read_file(tmp / "a.log"), "");
    EXPECT_EQ(platform::truncate_existing(tmp / "missing.log"),
              std::errc::no_such_file_or_directory);
    EXPECT_FALSE(std::filesystem::exists(tmp / "missing.log"));
}

TEST(PrivateFile, WritesWholeFilesAndReadsThemBack) {
    testing::TempDir tmp;
    const auto path = tmp / "account.json";
    // The first text is longer, so reading exactly "short" under a cap of 5 shows the second write
    // cut the file down rather than overwriting its start.
    EXPECT_FALSE(
        platform::write_private_file(path, "a longer first text", platform::Create::Replace));
    EXPECT_FALSE(platform::write_private_file(path, "short", platform::Create::Replace));
    EXPECT_EQ(platform::read_file(path, 5), "short");
    EXPECT_EQ(platform::read_file(path, 5, platform::Owner::User), "short");

    // Exclusive refuses a file that already exists with file_exists and leaves its text as it was.
    EXPECT_EQ(platform::write_private_file(path, "other", platform::Create::Exclusive),
              std::errc::file_exists);
    EXPECT_EQ(testing::read_file(path), "short");

    std::filesystem::create_directory(tmp / "folder");
    // A folder is refused with is_a_directory both for reading and for writing.
    EXPECT_EQ(platform::read_file(tmp / "folder", 16).error(), std::errc::is_a_directory);
    EXPECT_EQ(platform::write_private_file(tmp / "folder", "x", platform::Create::Replace),
              std::errc::is_a_directory);
    EXPECT_EQ(platform::read_file(tmp / "missing", 16).error(),
              std::errc::no_such_file_or_directory);
}

TEST(ReadFile, RefusesAFileLongerThanItsCapAndReadsTheEndOfOne) {
    testing::TempDir tmp;
    const auto path = tmp / "tonvera.log";
    testing::write_file(path, "0123456789");
    EXPECT_EQ(platform::read_file(path, 10), "0123456789");
    // The cap is the largest size accepted: 10 bytes pass at cap 10 and fail at 9. A cap of 0
    // refuses any non-empty file.
    EXPECT_EQ(platform::read_file(path, 9).error(), std::errc::file_too_large);
    EXPECT_EQ(platform::read_file(path, 0).error(), std::errc::file_too_large);
    // read_file_end returns the last n bytes, or the whole file when n is at least its size, as
    // with 10 and 100.
    EXPECT_EQ(platform::read_file_end(path, 4), "6789");
    EXPECT_EQ(platform::read_file_end(path, 10), "0123456789");
    EXPECT_EQ(platform::read_file_end(path, 100), "0123456789");
    EXPECT_EQ(platform::read_file_end(tmp / "missing", 4).error(),
              std::errc::no_such_file_or_directory);

    // A file far larger than any cap (sparse: it takes no room) costs nothing to refuse.
    const auto huge = tmp / "huge";
    testing::write_file(huge, "");
    // 8 << 30 is 8 GiB. Extending a file this way fills it with zero bytes, so the last 3 bytes
    // read back as zeros, while read_file must refuse on size alone.
    std::filesystem::resize_file(huge, std::uintmax_t{8} << 30);
    EXPECT_EQ(platform::read_file(huge, 1 << 20).error(), std::errc::file_too_large);
    EXPECT_EQ(platform::read_file_end(huge, 3), std::string(3, '\0'));
}

// A link at the name is never followed: not to read, not to append, not to write a file anew.
TEST(ReadFile, NeverFollowsALinkAtTheName) {
    testing::TempDir tmp;
    const auto target = tmp / "target";
    const auto link = tmp / "account.json";
    testing::write_file(target, "target");
    std::error_code made;
    std::filesystem::create_symlink(target, link, made);
    // Where symbolic links cannot be made, the test skips instead of failing.
    if (made) GTEST_SKIP() << "no symbolic links here: " << made.message();

    EXPECT_EQ(platform::read_file(link, 16).error(), platform::FileError::NotRegular);
    EXPECT_EQ(platform::read_file_end(link, 16).error(), platform::FileError::NotRegular);
    EXPECT_EQ(platform::AppendFile::open(link).error(), platform::FileError::NotRegular);
    EXPECT_EQ(platform::truncate_existing(link), platform::FileError::NotRegular);
    // Replace removes the link and puts a regular file at its name. The target keeps "target", and
    // the name now reads "new".
    EXPECT_FALSE(platform::write_private_file(link, "new", platform::Create::Replace));
    EXPECT_EQ(testing::read_file(target), "target");
    EXPECT_EQ(platform::read_file(link, 16), "new");
}

// A path typed by the user arrives as UTF-8 text, and a path in a log line leaves as UTF-8:
// a name in any script must reach the same file both ways.
TEST(PathText, NamesTheSameFileAsTheSystemsOwnForm) {
    testing::TempDir tmp;
    // The name holds characters that take 2, 3 and 4 bytes in UTF-8; the last lies beyond U+FFFF.
    const std::filesystem::path folder =
        tmp.path() / std::filesystem::path(u8"Studio-caf\u00E9-\u65E5\u672C-\U0001F3B5");
    std::filesystem::create_directory(folder);
    testing::write_file(folder / "ca.pem", "bytes");

    const std::string text = platform::path_to_utf8(folder / "ca.pem");
    // The same name written out byte by byte in UTF-8, so the check does not depend on how the
    // compiler encodes narrow literals.
    const std::string name = "Studio-caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x8E\xB5";
    // The separator is the system's own, so the expected tail holds on each platform.
    const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
    EXPECT_TRUE(text.ends_with(separator + name + separator + "ca.pem")) << text;
    EXPECT_EQ(platform::path_from_utf8(text), folder / "ca.pem");
    EXPECT_EQ(platform::read_file(platform::path_from_utf8(text), 5), "bytes");
}

}  // namespace
}  // namespace tonvera
