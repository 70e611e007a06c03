// SipHash-1-3: a keyed 64-bit hash (one compression round per word, three finalisation
// rounds), used where a cheap keyed pseudo-random value is wanted.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tonvera::util {

// The key's 16 bytes are read as two little-endian words, as the algorithm defines.
std::uint64_t siphash13(const std::array<std::uint8_t, 16>& key,
                        std::span<const std::uint8_t> message) noexcept;

}  // namespace tonvera::util
