/*
 * Tests token sealing on POSIX. protect seals a token under a 32-byte key file it makes in the
 * user's local app data folder and returns a text form that starts with a scheme prefix; unprotect
 * opens such a form again. The tests cover fresh nonces, altered or malformed forms, another
 * home's key, and key files that are damaged, open to others, owned by another user, not regular
 * files, or made by racing threads. Each test gets its own home through TempHome, and move_to
 * changes it, so key_folder must be read again after each change.
 */
#include "platform/token_protection.hpp"

#include "platform/file.hpp"
#include "platform/known_folder.hpp"
#include "tests/support/deadline.hpp"
#include "tests/support/temp_home.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <latch>
#include <thread>
#include <vector>

namespace tonvera::token_protection {
namespace {

using testing::file_mode;
using testing::TempHome;

// Every form from protect starts with this; the tests cut forms apart and rebuild them around it.
constexpr std::string_view PREFIX = "tonvera-aesgcm1:";

// Evaluated on each call, so after home.move_to it names the new home's folder.
std::filesystem::path key_folder() { return *known_folder::local_app_data() / "Tonvera"; }

TEST(TokenProtection, SealsUnderTheUsersKeyAndOpensAgain) {
    TempHome home;
    const std::string token = "tk_9f3a2c\"secret\"\\ caf\xC3\xA9";
    const auto first = protect(token);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_TRUE(first->starts_with(PREFIX));
    EXPECT_TRUE(is_protected_form(*first));
    // The token's text must not appear in the stored form.
    EXPECT_EQ(first->find("secret"), std::string::npos);
    EXPECT_EQ(unprotect(*first), token);

    // A fresh nonce each time: equal tokens never show as equal stored forms.
    const auto second = protect(token);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(unprotect(*second), token);

    EXPECT_EQ(file_mode(key_folder()), 0700u);
    EXPECT_EQ(file_mode(key_folder() / "token.key"), 0600u);
    // The key file is 32 bytes, the size the damaged-key test treats as the only valid one.
    EXPECT_EQ(std::filesystem::file_size(key_folder() / "token.key"), 32u);

    EXPECT_FALSE(is_protected_form("tk_9f3a2c"));
    EXPECT_FALSE(is_protected_form(""));
    // A plain token is not a protected form, and unprotect gives nothing for it.
    EXPECT_EQ(unprotect("tk_9f3a2c"), std::nullopt);

    // The Windows build's form (an account file carried over) counts as protected, and
    // opens nothing here.
    const std::string windows_form = "tonvera-dpapi1:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA";
    EXPECT_TRUE(is_protected_form(windows_form));
    EXPECT_EQ(unprotect(windows_form), std::nullopt);
}

TEST(TokenProtection, AnotherUsersKeyOpensNothing) {
    TempHome home;
    const auto sealed = protect("tk_elsewhere");
    ASSERT_TRUE(sealed);

    // The new home has no key. unprotect fails without making one, then protect makes a fresh key
    // there, which still cannot open the first seal.
    home.move_to("other");
    EXPECT_EQ(unprotect(*sealed), std::nullopt) << "no key here";
    EXPECT_FALSE(std::filesystem::exists(key_folder())) << "reading makes no key";
    ASSERT_TRUE(protect("tk_mine"));
    EXPECT_EQ(unprotect(*sealed), std::nullopt) << "another key here";

    home.move_to("home");
    // Back in the first home, the original key opens it again.
    EXPECT_EQ(unprotect(*sealed), "tk_elsewhere");
}

TEST(TokenProtection, AlteredOrMalformedFormsOpenNothing) {
    TempHome home;
    const auto sealed = protect("tk_altered");
    ASSERT_TRUE(sealed);

    // Every Base64 character carries bits of the nonce, the ciphertext or the tag; flipping
    // the top bit of its 6-bit group changes a byte that the tag covers.
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The loop covers every character after the prefix up to the first '=' padding, which carries
    // no data bits.
    for (std::size_t i = PREFIX.size(); i < sealed->size() && (*sealed)[i] != '='; ++i) {
        std::string altered = *sealed;
        // XOR with 32 flips the top bit of the character's 6-bit value and keeps it within Base64:
        // 'A' (0) becomes 'g' (32), and 'z' (51) becomes 'T' (19).
        altered[i] = alphabet[alphabet.find(altered[i]) ^ 32u];
        EXPECT_EQ(unprotect(altered), std::nullopt) << "changed at " << i;
    }

    const std::string malformed[] = {
        std::string(PREFIX),
        std::string(PREFIX) + "!!!!",
        std::string(PREFIX) + "AAAA",                             // shorter than nonce and tag
        sealed->substr(0, sealed->size() - 4),                    // cut short
        std::string(PREFIX) + sealed->substr(PREFIX.size() + 4),  // nonce cut
        "tonvera-aesgcm2:" + sealed->substr(PREFIX.size()),       // another scheme's name
    };
    // Each of these opens nothing: empty, not Base64, too short, truncated, nonce removed, or
    // under another prefix.
    for (const auto& stored : malformed) EXPECT_EQ(unprotect(stored), std::nullopt) << stored;
}

TEST(TokenProtection, ADamagedKeyIsNeitherUsedNorReplaced) {
    TempHome home;
    const auto sealed = protect("tk_before");
    ASSERT_TRUE(sealed);
    const auto key = key_folder() / "token.key";
    // Keys of 31 and 33 bytes, one either side of 32, and an empty one.
    for (const std::string& damaged : {std::string(31, 'k'), std::string(33, 'k'), std::string()}) {
        testing::place_file(key, damaged);
        EXPECT_EQ(unprotect(*sealed), std::nullopt);
        const auto again = protect("tk_after");
        // protect refuses with BadKey, names the key's path, and leaves its bytes as they were, so
        // a damaged key is reported instead of being overwritten.
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().code, ProtectionError::BadKey);
        EXPECT_EQ(again.error().path, key);
        EXPECT_EQ(testing::read_file(key), damaged);
    }
}

// A key that the group or others may use protects nothing: it counts as missing, as ssh
// refuses such a private key. Tokens sealed under it no longer open; the next protect makes a
// private key in its place. Any group or other bit refuses it, read, write or execute.
TEST(TokenProtection, AKeyOthersMayUseCountsAsMissing) {
    // Modes with single group or other bits, plus 0644 and 0666, then 0700, 0600 and 0400, which
    // have none.
    for (const unsigned mode :
         {0644u, 0666u, 0640u, 0604u, 0620u, 0602u, 0610u, 0601u, 0700u, 0600u, 0400u}) {
        SCOPED_TRACE(mode);
        TempHome home;
        const auto sealed = protect("tk_before");
        ASSERT_TRUE(sealed);
        const auto key = key_folder() / "token.key";
        const std::string old_key = testing::read_file(key);
        ASSERT_EQ(::chmod(key.c_str(), mode), 0);

        // 077 selects the group and other bits: 0604 & 077 is 04, so it is exposed, while 0400 &
        // 077 is 0.
        const bool exposed = (mode & 077) != 0;
        if (!exposed) {
            // Owner-only modes, even read-only 0400, still open the seal and report no exposure.
            EXPECT_EQ(unprotect(*sealed), "tk_before");
            EXPECT_EQ(exposed_key(), std::nullopt);
            continue;
        }
        EXPECT_EQ(unprotect(*sealed), std::nullopt);
        const auto seen = exposed_key();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->path, key);
        // exposed_key reports the path and the exact mode it found on the key.
        EXPECT_EQ(seen->mode, mode);

        // protect makes a new 0600 key with different bytes, after which the old seal stays closed
        // and no exposure is reported.
        const auto again = protect("tk_after");
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_EQ(unprotect(*again), "tk_after");
        EXPECT_EQ(file_mode(key), 0600u);
        EXPECT_NE(testing::read_file(key), old_key);
        EXPECT_EQ(unprotect(*sealed), std::nullopt) << "the exposed key is gone for good";
        EXPECT_EQ(exposed_key(), std::nullopt);
    }
}

TEST(TokenProtection, FailsWhenTheKeyCannotBeMade) {
    TempHome home;
    // A file where the key's folder must go.
    testing::place_file(key_folder(), "in the way");
    const auto sealed = protect("tk_nowhere");
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().code, std::errc::not_a_directory);
    EXPECT_EQ(sealed.error().path, key_folder());
    EXPECT_EQ(testing::read_file(key_folder()), "in the way");
}

TEST(TokenProtection, RacingMakersEndWithOneKey) {
    TempHome home;
    constexpr int ROUNDS = 20;
    constexpr int MAKERS = 6;
    for (int round = 0; round < ROUNDS; ++round) {
        // A new home each round means no key exists yet, so all makers race to create one.
        home.move_to("round" + std::to_string(round));
        std::vector<std::optional<std::string>> sealed(MAKERS);
        // The latch holds the threads until all six have arrived, so their protect calls start
        // together.
        std::latch start(MAKERS);
        std::vector<std::thread> makers;
        for (int i = 0; i < MAKERS; ++i) {
            makers.emplace_back([&, i] {
                start.arrive_and_wait();
                auto stored = protect("tk_" + std::to_string(i));
                if (stored) sealed[i] = std::move(*stored);
            });
        }
        for (auto& maker : makers) maker.join();

        // Every maker sealed under the one key that stayed, and left no draft behind.
        for (int i = 0; i < MAKERS; ++i) {
            ASSERT_TRUE(sealed[i]) << "round " << round << " maker " << i;
            // Each seal must open with the one key that remained, so no maker may have sealed
            // under a key that another then replaced.
            EXPECT_EQ(unprotect(*sealed[i]), "tk_" + std::to_string(i)) << "round " << round;
        }
        std::vector<std::string> names;
        // The folder must hold only token.key, with no leftover draft from any maker.
        for (const auto& entry : std::filesystem::directory_iterator(key_folder())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"token.key"}) << "round " << round;
    }
}

// Whatever stands where the key goes, other than a key of the user's own, is neither used nor
// replaced, and costs no wait (a deadline per call).
TEST(TokenProtection, OnlyARegularKeyFileOfTheUsersOwnIsUsed) {
    using namespace std::chrono_literals;
    const std::string a_key(32, 'k');
    const struct {
        const char* name;
        std::function<bool(const std::filesystem::path& key)> place;  // false: cannot here
        std::error_code refusal;
    } cases[] = {
        {"FIFO", [](const auto& key) { return ::mkfifo(key.c_str(), 0600) == 0; },
         platform::FileError::NotRegular},
        {"link to /dev/zero",
         [](const auto& key) {
             std::filesystem::create_symlink("/dev/zero", key);
             return true;
         },
         platform::FileError::NotRegular},
        {"link to a key",
         [&](const auto& key) {
             testing::place_file(key.parent_path() / "other.key", a_key);
             std::filesystem::create_symlink(key.parent_path() / "other.key", key);
             return true;
         },
         platform::FileError::NotRegular},
        {"folder",
         [](const auto& key) {
             std::filesystem::create_directory(key);
             return true;
         },
         std::make_error_code(std::errc::is_a_directory)},
        {"another user's key",
         [&](const auto& key) {
             // The key is given mode 0644 and another uid; chown fails without privilege, and the
             // case is then skipped.
             testing::place_file(key, a_key);
             ::chmod(key.c_str(), 0644);
             return ::chown(key.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0;
         },
         platform::FileError::NotOwned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const auto sealed = protect("tk_before");
        ASSERT_TRUE(sealed);
        const auto key = key_folder() / "token.key";
        // The first protect made a key; it is removed so this case's object can take its name.
        std::filesystem::remove(key);
        if (!c.place(key)) {
            std::cout << "skipped \"" << c.name << "\": not possible for this user\n";
            continue;
        }

        // Each call runs under a 10 s deadline, since a FIFO or /dev/zero at the key's name could
        // otherwise block or read without end.
        const auto opened = testing::within(10s, [stored = *sealed] { return unprotect(stored); });
        ASSERT_TRUE(opened.has_value()) << "reading the key blocked";
        EXPECT_EQ(*opened, std::nullopt);
        const auto again = testing::within(10s, [] { return protect("tk_after"); });
        ASSERT_TRUE(again.has_value()) << "reading the key blocked";
        ASSERT_FALSE(*again);
        // Each case has its own refusal, and the error names the key's path.
        EXPECT_EQ(again->error().code, c.refusal) << again->error().text();
        EXPECT_EQ(again->error().path, key);
        // symlink_status makes a link count as present even when it dangles, so this shows the
        // placed object was not replaced.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(key)))
            << "not replaced";
    }
}

}  // namespace
}  // namespace tonvera::token_protection
