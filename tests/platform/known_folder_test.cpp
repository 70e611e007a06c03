/*
 * Checks local_app_data and roaming_app_data against the XDG rules. XDG_STATE_HOME and
 * XDG_CONFIG_HOME are used when absolute; otherwise the folders are .local/state and .config under
 * HOME, and under the passwd entry's home when HOME is missing, empty or not absolute.
 */
#include "platform/known_folder.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace tonvera {
namespace {

using std::nullopt;

TEST(KnownFolder, FollowsTheXdgBaseDirectoryRules) {
    // The fallback is expected to come from the effective user's passwd record, so the expected
    // paths are built from the same entry.
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    const std::filesystem::path passwd_home = entry->pw_dir;
    struct Case {
        const char* name;
        std::optional<std::string> state, config, home;
        std::filesystem::path local, roaming;
    };
    const Case cases[] = {
        {"absolute variables win", "/x/state", "/x/config", "/home/u", "/x/state", "/x/config"},
        {"defaults below HOME", nullopt, nullopt, "/home/u", "/home/u/.local/state",
         "/home/u/.config"},
        {"relative and empty variables are ignored", "rel/state", "", "/home/u",
         "/home/u/.local/state", "/home/u/.config"},
        {"empty HOME: the passwd entry's home", nullopt, nullopt, "", passwd_home / ".local/state",
         passwd_home / ".config"},
        {"no HOME, one variable set", "/x/state", nullopt, nullopt, "/x/state",
         passwd_home / ".config"},
        {"relative HOME: the passwd entry's home", nullopt, nullopt, "home/u",
         passwd_home / ".local/state", passwd_home / ".config"},
        {"HOME of a dot: the passwd entry's home", nullopt, "rel", ".",
         passwd_home / ".local/state", passwd_home / ".config"},
    };
    // Each ScopedEnv sets or, for nullopt, removes its variable for one iteration. The locals end
    // with the loop body, so each case starts from the process's own environment.
    for (const Case& c : cases) {
        const testing::ScopedEnv state("XDG_STATE_HOME", c.state);
        const testing::ScopedEnv config("XDG_CONFIG_HOME", c.config);
        const testing::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(known_folder::local_app_data(), c.local) << c.name;
        EXPECT_EQ(known_folder::roaming_app_data(), c.roaming) << c.name;
    }
}

}  // namespace
}  // namespace tonvera
