/*
 * Computes SipHash-1-3 over a byte span. The 16-byte key becomes two little-endian words mixed
 * into four state words. Each whole 8-byte word passes through one round, and a final word carries
 * the tail bytes and the length. Finalization flips v2's low byte and runs three rounds, and the
 * result is the XOR of all four words.
 */
#include "util/siphash.hpp"

#include <bit>
#include <cstddef>

namespace tonvera::util {

namespace {

// Reads up to 8 bytes little-endian whatever the host's byte order; missing high bytes stay zero,
// so an empty span gives 0.
std::uint64_t load_le(std::span<const std::uint8_t> bytes) noexcept {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    return word;
}

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    // One compression round per message word: XOR the word into v3, mix, then XOR it into v0.
    void compress(std::uint64_t word) noexcept {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

}  // namespace

std::uint64_t siphash13(const std::array<std::uint8_t, 16>& key,
                        std::span<const std::uint8_t> message) noexcept {
    const std::uint64_t k0 = load_le(std::span(key).first<8>());
    const std::uint64_t k1 = load_le(std::span(key).last<8>());
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};

    // Whole words end at the largest multiple of 8: 15 bytes give 8, leaving 7 tail bytes plus 15
    // in the top byte; 16 give 16, and the last word is only 16 << 56.
    const std::size_t whole = message.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) s.compress(load_le(message.subspan(at, 8)));
    // The last word: the remaining bytes, with the message length (mod 256) in the top byte.
    s.compress(load_le(message.subspan(whole)) |
               (static_cast<std::uint64_t>(message.size() & 0xff) << 56));

    // Flipping v2's low byte marks the start of finalization, and three rounds follow.
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace tonvera::util
