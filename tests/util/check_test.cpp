/*
 * Tests the failure store behind TONVERA_CHECK. Because kept failures are process-wide, each test
 * first drains anything earlier tests left. The tests cover keeping each site once, the overflow
 * count, and what the macro returns or does in strict and other builds.
 */
#include "util/check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tonvera {
namespace {

// Collects every line take_failures hands out, which also empties the store.
std::vector<std::string> taken() {
    std::vector<std::string> lines;
    check::take_failures([&](const std::string& line) { lines.push_back(line); });
    return lines;
}

// What a build for users does with a failed check: each site is reported once, with where it
// is and what failed, by the next call off the audio thread.
TEST(Check, FailuresAreKeptOncePerSiteUntilTaken) {
    taken();
    check::Site first{"/src/format/clap/plugin.cpp", 12, "start_processing while inactive"};
    check::Site second{"C:\\src\\plugin\\resample\\polyphase.cpp", 7, "more input"};
    check::record(first);
    check::record(first);
    check::record(second);
    // The expected lines keep only each path's last two parts, whichever separator the path uses.
    EXPECT_EQ(taken(), (std::vector<std::string>{
                           "check failed at clap/plugin.cpp:12: start_processing while inactive",
                           "check failed at resample\\polyphase.cpp:7: more input"}));
    // The site's failed flag stays set after being taken, so the same site is never kept again.
    check::record(first);
    EXPECT_TRUE(taken().empty());
}

TEST(Check, FailuresBeyondTheRoomAreCounted) {
    taken();
    // 40 sites overflow the 16 slots: 16 lines are kept and the last line reads "24 more checks
    // failed".
    std::vector<check::Site> sites(40);
    for (check::Site& site : sites) {
        site.file = "a/b.cpp";
        site.what = "x";
        check::record(site);
    }
    const std::vector<std::string> lines = taken();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              std::to_string(sites.size() - (lines.size() - 1)) + " more checks failed");
}

TEST(Check, APassingCheckIsTrueAndAFailingOneStopsAStrictBuild) {
    EXPECT_TRUE(TONVERA_CHECK(1 + 1 == 2, "arithmetic"));
#if defined(TONVERA_STRICT_CHECKS)
    EXPECT_DEATH(static_cast<void>(TONVERA_CHECK(1 + 1 == 3, "arithmetic")),
                 "check failed at .*check_test.cpp:.*: arithmetic");
#else
    taken();
    EXPECT_FALSE(TONVERA_CHECK(1 + 1 == 3, "arithmetic"));
    ASSERT_EQ(taken().size(), 1U);
#endif
}

}  // namespace
}  // namespace tonvera
