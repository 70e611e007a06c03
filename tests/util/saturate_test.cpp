/*
 * Tests float-to-integer conversions that saturate. Truncation sends negatives, NaN and minus
 * infinity to 0 for unsigned targets and clamps large values to the maximum. Rounding sends halves
 * away from zero and clamps at both ends.
 */
#include "util/saturate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tonvera::util {
namespace {

TEST(Saturate, FloatToU32Truncates) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float in;
        std::uint32_t out;
    };
    const Case cases[] = {
        {44100.5f, 44100u},
        {0.0f, 0u},
        {-1.0f, 0u},
        {-0.5f, 0u},
        {nan, 0u},
        {-inf, 0u},
        {4294967040.0f, 4294967040u},
        {4294967296.0f, 4294967295u},
        {inf, 4294967295u},
    };
    // Streaming c.in names the failing input in the message.
    for (const Case& c : cases) EXPECT_EQ(saturating_cast<std::uint32_t>(c.in), c.out) << c.in;
}

TEST(Saturate, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(saturating_round<std::uint32_t>(1137.5), 1138u);
    EXPECT_EQ(saturating_round<std::uint32_t>(1181.25), 1181u);
    EXPECT_EQ(saturating_round<std::int32_t>(-2.5), -3);
    EXPECT_EQ(saturating_round<std::uint64_t>(2880.0f), 2880u);
    EXPECT_EQ(saturating_round<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_round<std::int64_t>(-1e30), std::numeric_limits<std::int64_t>::min());
    // 5e9 is above the uint32 maximum of 4294967295, so it clamps.
    EXPECT_EQ(saturating_round<std::uint32_t>(5e9), 4294967295u);
}

}  // namespace
}  // namespace tonvera::util
