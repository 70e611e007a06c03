// System services whose tests hold on every system.
#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tonvera {
namespace {

TEST(RandomBytes, FillsTheWholeBufferWithFreshBytesEachTime) {
    // Beyond 256 bytes a system may hand out less than asked for in one call.
    std::vector<std::uint8_t> first(4096), second(4096);
    ASSERT_TRUE(platform::random_bytes(first).has_value());
    ASSERT_TRUE(platform::random_bytes(second).has_value());
    EXPECT_NE(first, second);
    // The last 16 bytes all zero by chance: 2^-128.
    EXPECT_FALSE(std::all_of(first.end() - 16, first.end(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace tonvera
