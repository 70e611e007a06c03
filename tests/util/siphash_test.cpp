#include "util/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tonvera::util {
namespace {

// The published SipHash-1-3 vectors: the key 00 01 .. 0f, the message 00 01 .. (n - 1).
// Lengths on both sides of the 8-byte word boundaries are the ones that catch a wrong tail.
TEST(SipHash13, MatchesThePublishedVectors) {
    std::array<std::uint8_t, 16> key{};
    for (std::uint8_t i = 0; i < 16; ++i) key[i] = i;
    struct Case {
        std::size_t length;
        std::uint64_t expected;
    };
    for (const Case& c : {Case{0, 0xabac0158050fc4dcULL}, Case{1, 0xc9f49bf37d57ca93ULL},
                          Case{7, 0xd3927d989bb11140ULL}, Case{8, 0x369095118d299a8eULL},
                          Case{15, 0xd320d86d2a519956ULL}, Case{16, 0xcc4fdd1a7d908b66ULL},
                          Case{31, 0x2370dd1f8c21d1bcULL}, Case{32, 0x81157b6c16a7b60dULL},
                          Case{63, 0x9d199062b7bbb3a8ULL}}) {
        std::vector<std::uint8_t> message(c.length);
        for (std::size_t i = 0; i < c.length; ++i) message[i] = static_cast<std::uint8_t>(i);
        EXPECT_EQ(siphash13(key, message), c.expected) << "length " << c.length;
    }
}

}  // namespace
}  // namespace tonvera::util
