#include "util/format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tonvera::util {
namespace {

TEST(Format, FillsPlaceholdersInOrder) {
    EXPECT_EQ(format("[{}] Retry {} in {} s: {}", 3u, 2, fixed(1.25f, 1), std::string("x")),
              "[3] Retry 2 in 1.2 s: x");
    EXPECT_EQ(format("{{}} {}", "a"), "{} a");
    // With one argument for two placeholders, the second "{}" is copied unchanged.
    EXPECT_EQ(format("{} and {}", "only"), "only and {}");
    EXPECT_EQ(format("no placeholders"), "no placeholders");
    // Integers go through std::to_string, so the full 64-bit maximum prints exactly.
    EXPECT_EQ(format("{}", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

TEST(Format, NumberTextIsShortestRoundTrip) {
    EXPECT_EQ(number_text(-6.0f), "-6");
    EXPECT_EQ(number_text(0.1f), "0.1");
    EXPECT_EQ(number_text(0.1), "0.1");
}

TEST(Format, FixedRoundsAndSigns) {
    EXPECT_EQ(fixed(-6.0, 1, true), "-6.0");
    EXPECT_EQ(fixed(2.5, 1, true), "+2.5");
    EXPECT_EQ(fixed(-12.4, 0), "-12");
    // With plus, zero still gets a sign.
    EXPECT_EQ(fixed(0.0, 0, true), "+0");
}

}  // namespace
}  // namespace tonvera::util
