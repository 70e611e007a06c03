#include "plugin/account/account_file.hpp"

#include "platform/file.hpp"
#include "platform/known_folder.hpp"
#include "platform/token_protection.hpp"
#include "tests/support/deadline.hpp"
#include "tests/support/temp_home.hpp"
#include "tonvera/build_config.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tonvera {
namespace {

using testing::file_mode;
using testing::place_file;
using testing::read_file;

class AccountFileTest : public ::testing::Test {
protected:
    testing::TempHome home;
    std::filesystem::path path = *account::account_path();
    std::filesystem::path temporary = path.parent_path() / "account.json.tmp";

    // The stored token of the file at path, between its quotation marks.
    std::string stored_token() const {
        const std::string text = read_file(path);
        const std::string open = "\"token\": \"";
        const auto start = text.find(open) + open.size();
        return text.substr(start, text.find('"', start) - start);
    }

    std::string text_with_token(std::string_view token) const {
        std::string text = read_file(path);
        const std::string stored = stored_token();
        return text.replace(text.find(stored), stored.size(), token);
    }
};

// The names in folder, sorted.
std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

AccountFile default_record() { return {std::string(build::API_BASE_URL), "", ""}; }

TEST_F(AccountFileTest, LivesInTheRoamingFolder) {
    EXPECT_EQ(path, *known_folder::roaming_app_data() / "Tonvera" / "account.json");
}

TEST_F(AccountFileTest, WritesTheExactFiveLineText) {
    ASSERT_TRUE(
        AccountFile::save(path, {"https://api.example.org/", "", "Zo\xC3\xAB \"q\" \\ \x01/\n"}));
    EXPECT_EQ(read_file(path),
              "{\n"
              "  \"api_url\": \"https://api.example.org/\",\n"
              "  \"token\": \"\",\n"
              "  \"username\": \"Zo\xC3\xAB \\\"q\\\" \\\\ \\u0001/\\n\"\n"
              "}");
#ifndef _WIN32  // Windows has no file modes: the folder's access list is inherited
    EXPECT_EQ(file_mode(path.parent_path()), 0700u);
    EXPECT_EQ(file_mode(path), 0600u);
#endif
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST_F(AccountFileTest, StoresTheTokenProtectedAndReadsItBack) {
    const AccountFile record{"https://api.example.org", "tk_live_5b1e9c0d", "mira"};
    ASSERT_TRUE(AccountFile::save(path, record));

    const std::string bytes = read_file(path);
    EXPECT_EQ(bytes.find("tk_live_5b1e9c0d"), std::string::npos);
    EXPECT_EQ(bytes.find("5b1e9c0d"), std::string::npos);
    EXPECT_TRUE(token_protection::is_protected_form(stored_token()));
    EXPECT_EQ(bytes, "{\n  \"api_url\": \"https://api.example.org\",\n  \"token\": \"" +
                         stored_token() + "\",\n  \"username\": \"mira\"\n}");
    EXPECT_EQ(AccountFile::load(path), record);
}

TEST_F(AccountFileTest, ReadsEveryWellFormedShapeAndRejectsTheRest) {
    const AccountFile fallback = default_record();
    struct Case {
        std::string text;
        AccountFile expected;
    };
    const Case cases[] = {
        {R"({"api_url":"https://a.example","token":"tk","username":"u"})",
         {"https://a.example", "tk", "u"}},
        {"{\"api_url\": \"https://a.example\"}\n", {"https://a.example", "", ""}},
        {" \t\r\n{\"username\":\"u\",\"api_url\":\"https://a.example\"} \r\n\t",
         {"https://a.example", "", "u"}},
        {R"({"api_url":"https://a.example","extra":{"deep":[1,null,true]},"n":2,"token":"tk"})",
         {"https://a.example", "tk", ""}},
        {R"({"api_url":"caf\u00e9 \ud83d\ude00","token":"a\"b"})",
         {"caf\xC3\xA9 \xF0\x9F\x98\x80", "a\"b", ""}},
        {"", fallback},
        {"   ", fallback},
        {"\xEF\xBB\xBF{\"api_url\":\"https://a.example\"}", fallback},
        {"{\"api_url\":\"https://a.example\",\"username\":\"\xFF\"}", fallback},
        {"{\"api_url\":\"https://a.example\",\"other\":\"\xC3\"}", fallback},
        {R"(["https://a.example","tk","u"])", fallback},
        {R"("https://a.example")", fallback},
        {"null", fallback},
        {R"({"token":"tk","username":"u"})", fallback},
        {R"({"api_url":"https://a.example","username":"u","username":"v"})", fallback},
        {R"({"api_url":"https://a.example","api_url":"https://a.example"})", fallback},
        {R"({"api_url":"https://a.example","token":5})", fallback},
        {R"({"api_url":"https://a.example","token":null})", fallback},
        {R"({"api_url":["https://a.example"]})", fallback},
        {R"({"api_url":"https://a.example","username":false})", fallback},
        {R"({"api_url":"https://a.example"} x)", fallback},
        {R"({"api_url":"https://a.example"}{})", fallback},
        {R"({"api_url":"https://a.example",})", fallback},
        {R"({"api_url":"https://a.example")", fallback},
        {R"({"API_URL":"https://a.example"})", fallback},
    };
    for (const Case& c : cases) {
        place_file(path, c.text);
        EXPECT_EQ(AccountFile::load(path), c.expected) << c.text;
        EXPECT_EQ(read_file(path), c.text) << "loading never rewrites the file";
    }
}

TEST_F(AccountFileTest, AMissingFileIsTheDefaultRecordAndCreatesNothing) {
    EXPECT_EQ(AccountFile::load(path), default_record());
    EXPECT_TRUE(home.untouched()) << "no folder was made";
    // A folder where the file should be reads like a missing file.
    std::filesystem::create_directories(path);
    EXPECT_EQ(AccountFile::load(path), default_record());
}

TEST_F(AccountFileTest, OtherKeysAreReadAndDroppedAtTheNextSave) {
    place_file(path, R"({"theme":"dark","api_url":"https://a.example","username":"u","v":[1]})");
    const AccountFile record = AccountFile::load(path);
    ASSERT_TRUE(AccountFile::save(path, record));
    EXPECT_EQ(read_file(path),
              "{\n  \"api_url\": \"https://a.example\",\n  \"token\": \"\",\n"
              "  \"username\": \"u\"\n}");
}

TEST_F(AccountFileTest, AClearTokenFromAnOlderBuildIsReadAndProtectedAtTheNextSave) {
    place_file(path, R"({"api_url":"https://a.example","token":"tk_old_clear","username":"u"})");
    const AccountFile record = AccountFile::load(path);
    EXPECT_EQ(record, (AccountFile{"https://a.example", "tk_old_clear", "u"}));
    ASSERT_TRUE(AccountFile::save(path, record));
    EXPECT_EQ(read_file(path).find("tk_old_clear"), std::string::npos);
    EXPECT_TRUE(token_protection::is_protected_form(stored_token()));
    EXPECT_EQ(AccountFile::load(path), record);
}

TEST_F(AccountFileTest, ATokenThatCannotBeUnprotectedReadsEmptyAndKeepsTheRest) {
    const AccountFile record{"https://a.example", "tk_sealed", "u"};
    ASSERT_TRUE(AccountFile::save(path, record));
    const std::string sealed = stored_token();
    const AccountFile unlinked{"https://a.example", "", "u"};

    // Altered near its end (the part that authenticates the rest), bad Base64, and a value
    // that the other system protected (an account file carried over): none of them is taken
    // for a token in the clear either.
    std::string altered = sealed;
    const std::size_t at = sealed.find_last_not_of('=') - 2;
    altered[at] = altered[at] == 'A' ? 'B' : 'A';
    const bool dpapi = sealed.starts_with(token_protection::DPAPI_PREFIX);
    const std::string other_system =
        std::string(dpapi ? token_protection::AESGCM_PREFIX : token_protection::DPAPI_PREFIX) +
        sealed.substr(sealed.find(':') + 1);
    for (const std::string& bad : {altered, sealed.substr(0, 20) + "!!!!", other_system}) {
        place_file(path, text_with_token(bad));
        EXPECT_EQ(AccountFile::load(path), unlinked) << bad;
    }
}

// Another user's key: Linux keeps one per home folder. (On Windows the system keeps the
// user's key; a second account is needed to try another user's.)
TEST_F(AccountFileTest, ATokenFromAnotherUsersFileReadsEmpty) {
    ASSERT_TRUE(AccountFile::save(path, {"https://a.example", "tk_sealed", "u"}));
    const AccountFile unlinked{"https://a.example", "", "u"};

    const std::string copied = read_file(path);
    home.move_to("other");
    const auto elsewhere = *account::account_path();
    place_file(elsewhere, copied);
    EXPECT_EQ(AccountFile::load(elsewhere), unlinked);
    // A save of a token makes a key here.
    ASSERT_TRUE(AccountFile::save(elsewhere, {"https://a.example", "tk_theirs", "v"}));
    place_file(elsewhere, copied);
    EXPECT_EQ(AccountFile::load(elsewhere), unlinked);
}

// The failure names the step's own file or folder: the account file where it is the one at
// fault, and otherwise the folder or the token key.
TEST_F(AccountFileTest, AFailedSaveReportsTheStepAndLeavesTheOldFileWhole) {
    const AccountFile old_record{"https://a.example", "", "old"};
    ASSERT_TRUE(AccountFile::save(path, old_record));
    const std::string old_text = read_file(path);
    const AccountFile next{"https://a.example", "tk_next", "next"};

    // Renaming fails: a folder where the file must go. Nothing is left behind.
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    auto saved = AccountFile::save(path, next);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, std::errc::is_a_directory);
    EXPECT_EQ(saved.error().path, path);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_EQ(entries(path.parent_path()), std::vector<std::string>{"account.json"});
    std::filesystem::remove(path);
    ASSERT_TRUE(AccountFile::save(path, next));
    EXPECT_EQ(AccountFile::load(path), next);

#ifndef _WIN32  // Windows keeps the user's key itself
    // The token key is a folder: the key is named, not the account file.
    const auto key = *known_folder::local_app_data() / "Tonvera" / "token.key";
    std::filesystem::remove(key);
    std::filesystem::create_directory(key);
    saved = AccountFile::save(path, next);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, std::errc::is_a_directory);
    EXPECT_EQ(saved.error().path, key);
    EXPECT_EQ(saved.error().text(), platform::path_to_utf8(key) + ": " +
                                        std::make_error_code(std::errc::is_a_directory).message());
    std::filesystem::remove(key);
#endif

    // The folder cannot be made: a file where the Tonvera folder must go.
    home.move_to("other");
    const auto blocked = *account::account_path();
    place_file(blocked.parent_path(), "in the way");
    saved = AccountFile::save(blocked, old_record);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, std::errc::not_a_directory);
    EXPECT_EQ(saved.error().path, blocked.parent_path());
}

TEST_F(AccountFileTest, AFailedProtectionWritesNothing) {
    const auto key_folder = *known_folder::local_app_data() / "Tonvera";
    place_file(key_folder, "in the way");

    // Nothing at all on a first save: no folder, no file, no temporary file.
    const auto saved = AccountFile::save(path, {"https://a.example", "tk_unprotectable", "u"});
    ASSERT_FALSE(saved);
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));

    // An unlinked record needs no key, so clearing a link still reaches the disk.
    const AccountFile unlinked{"https://a.example", "", "u"};
    ASSERT_TRUE(AccountFile::save(path, unlinked));
    const std::string old_text = read_file(path);
    ASSERT_FALSE(AccountFile::save(path, {"https://a.example", "tk_unprotectable", "u"}));
    EXPECT_EQ(read_file(path), old_text);
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

// Whatever stands at the path instead of an account file reads as the default record, at
// once (a deadline per load), and is left as it is.
TEST_F(AccountFileTest, WhatIsNotAnAccountFileReadsAsTheDefaultRecordAtOnce) {
    using namespace std::chrono_literals;
    const std::string valid = "{\"api_url\": \"https://a.example\", \"username\": \"u\"}";
    const auto aside = path.parent_path() / "elsewhere.json";
    const struct {
        const char* name;
        std::function<void()> place;
    } cases[] = {
        {"folder", [&] { std::filesystem::create_directories(path); }},
        {"a valid record beyond 1 MiB",
         [&] { place_file(path, valid + std::string((1 << 20) - valid.size() + 1, ' ')); }},
#ifndef _WIN32
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }},
        {"link to a valid record",
         [&] {
             place_file(aside, valid);
             std::filesystem::create_symlink(aside, path);
         }},
#endif
    };
    // The same record within the limit reads.
    place_file(path, valid + std::string((1 << 20) - valid.size(), ' '));
    EXPECT_EQ(AccountFile::load(path), (AccountFile{"https://a.example", "", "u"}));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path.parent_path());
        std::filesystem::create_directories(path.parent_path());
        c.place();
        const auto loaded = testing::within(10s, [path = path] { return AccountFile::load(path); });
        ASSERT_TRUE(loaded.has_value()) << "loading blocked";
        EXPECT_EQ(*loaded, default_record());
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    }
}

// Each save writes a temporary file of its own, made anew: whatever stands at the old shared
// name (a stale file open to others, a folder, a link) neither stops a save nor is written
// through, and a save leaves no temporary file behind.
TEST_F(AccountFileTest, TheTemporaryFileIsAlwaysMadeAnew) {
    const AccountFile record{"https://a.example", "", "u"};
    std::filesystem::create_directories(path.parent_path());
#ifndef _WIN32
    place_file(temporary, "stale");
    ASSERT_EQ(::chmod(temporary.c_str(), 0644), 0);
    ASSERT_TRUE(AccountFile::save(path, record));
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_EQ(AccountFile::load(path), record);
    std::filesystem::remove(temporary);
#endif
    std::filesystem::create_directory(temporary);
    ASSERT_TRUE(AccountFile::save(path, {"https://a.example", "", "w"}));
    EXPECT_EQ(AccountFile::load(path), (AccountFile{"https://a.example", "", "w"}));
    std::filesystem::remove(temporary);

    const auto aside = path.parent_path() / "elsewhere";
    place_file(aside, "kept");
    std::error_code made;
    std::filesystem::create_symlink(aside, temporary, made);
    if (made) GTEST_SKIP() << "no symbolic links here: " << made.message();
    ASSERT_TRUE(AccountFile::save(path, {"https://a.example", "", "v"}));
    EXPECT_EQ(read_file(aside), "kept");
    EXPECT_EQ(AccountFile::load(path), (AccountFile{"https://a.example", "", "v"}));
    std::filesystem::remove(temporary);
    EXPECT_EQ(entries(path.parent_path()), (std::vector<std::string>{"account.json", "elsewhere"}));
}

// Two plug-in instances save at once, each its own record, again and again, while a reader
// loads: the published file is always one writer's whole text (never empty, never a mix), and
// no save fails (on Windows, where an open file cannot be replaced, the save waits a moment
// for the reader to let go).
TEST_F(AccountFileTest, ConcurrentSavesAlwaysPublishOneWholeRecord) {
    using namespace std::chrono_literals;
    const AccountFile records[] = {{"https://a.example", "tk_first_writer", "first"},
                                   {"https://a.example", "", "second"}};
    ASSERT_TRUE(AccountFile::save(path, records[0]));
    std::atomic<bool> stop{false};
    std::atomic<int> failed_saves{0};
    std::atomic<int> saves{0};
    std::mutex failure_mutex;
    std::string failure;  // the first failed save's
    std::vector<std::thread> writers;
    for (const AccountFile& record : records) {
        writers.emplace_back([&, record] {
            while (!stop.load()) {
                if (auto saved = AccountFile::save(path, record)) {
                    ++saves;
                } else {
                    ++failed_saves;
                    const std::lock_guard lock(failure_mutex);
                    if (failure.empty()) failure = saved.error().text();
                }
            }
        });
    }
    int reads = 0;
    int torn = 0;
    std::string example;
    // Enough rounds that both writers come through many times on any machine.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until || saves.load() < 200) {
        const AccountFile loaded = AccountFile::load(path);
        ++reads;
        if (loaded != records[0] && loaded != records[1]) {
            ++torn;
            if (example.empty()) example = read_file(path);
        }
#ifdef _WIN32
        // Windows lets no rename replace a file while it is open; a host loads the file once
        // per instance, not back to back, and the save waits out a reader that comes and goes.
        std::this_thread::sleep_for(1ms);
#endif
    }
    stop = true;
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads; one read: \"" << example << "\"";
    EXPECT_EQ(failed_saves.load(), 0) << "of " << saves.load() << " saves; " << failure;
    EXPECT_EQ(entries(path.parent_path()), std::vector<std::string>{"account.json"});
}

#ifndef _WIN32
// The folders are the user's: a save creates a missing one private, and leaves the modes of
// those that exist as the user set them.
TEST_F(AccountFileTest, ExistingFoldersKeepTheirModes) {
    std::filesystem::create_directories(path.parent_path());
    for (const unsigned mode : {0700u, 0750u}) {
        ASSERT_EQ(::chmod(path.parent_path().c_str(), mode), 0);
        ASSERT_EQ(::chmod(path.parent_path().parent_path().c_str(), 0755), 0);
        ASSERT_TRUE(AccountFile::save(path, {"https://a.example", "tk", "u"}));
        EXPECT_EQ(file_mode(path.parent_path()), mode);
        EXPECT_EQ(file_mode(path.parent_path().parent_path()), 0755u);
        EXPECT_EQ(file_mode(path), 0600u);
    }
}
#endif

}  // namespace
}  // namespace tonvera
