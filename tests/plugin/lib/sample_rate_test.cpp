/*
 * Checks that the shared rate starts at 48000 and that float host rates are stored as whole hertz,
 * clamped into the range of a uint32.
 */
#include "plugin/lib/sample_rate.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tonvera {
namespace {

TEST(SharedSampleRate, StartsAt48kAndStoresHostRatesInWholeHertz) {
    SharedSampleRate rate;
    EXPECT_EQ(rate.load(), 48000u);
    struct Case {
        float host;
        std::uint32_t stored;
    };
    // Zero, negative and NaN rates store 0. A rate of 2^32 or infinity, which a uint32 cannot
    // hold, stores its maximum of 4294967295. 44100.5 keeps only 44100.
    const Case cases[] = {
        {44100.5f, 44100},
        {96000.0f, 96000},
        {0.0f, 0},
        {-1.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {4294967040.0f, 4294967040u},  // the largest float below 2^32
        {4294967296.0f, 4294967295u},
        {std::numeric_limits<float>::infinity(), 4294967295u},
    };
    for (const Case& c : cases) {
        rate.store_host_rate(c.host);
        EXPECT_EQ(rate.load(), c.stored) << c.host;
    }
}

}  // namespace
}  // namespace tonvera
