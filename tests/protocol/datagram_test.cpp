/*
 * Checks the byte layout and size rules of encode_datagram. A datagram is a 13-byte header
 * followed by the payload: a kind byte, then a 4-byte sequence and an 8-byte position, both most
 * significant byte first. Payloads run from 1 to 1275 bytes, and the buffer must hold 13 plus the
 * payload. Errors are checked in a fixed order, empty first, then too large, then buffer size, and
 * on any error nothing is written.
 */
#include "protocol/datagram.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tonvera::protocol {
namespace {

TEST(AudioDatagramEncode, WritesTheHeaderMostSignificantByteFirst) {
    struct Case {
        std::uint32_t sequence;
        std::uint64_t position;
        std::vector<std::uint8_t> header;
    };
    // For example, position 960 is 0x03C0, so the last two header bytes are 0x03 and 0xC0, and
    // sequence 1 puts 1 in the fifth byte.
    const Case cases[] = {
        {0, 0, {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1, 960, {0x01, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x03, 0xC0}},
        {0x01020304,
         0x05060708090A0B0C,
         {0x01, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}},
        {0xFFFFFFFF,
         0xFFFFFFFFFFFFFFFF,
         {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    const std::vector<std::uint8_t> payload{0xFC, 0x00, 0x7F};
    for (const Case& c : cases) {
        // The 0xAA fill shows any byte the encoder touches beyond the datagram.
        std::vector<std::uint8_t> out(MAX_AUDIO_DATAGRAM, 0xAA);
        const auto written = encode_datagram({c.sequence, c.position, payload}, out);
        ASSERT_TRUE(written);
        // 13 header bytes plus the 3-byte payload.
        EXPECT_EQ(*written, 16u);
        std::vector<std::uint8_t> expected = c.header;
        expected.insert(expected.end(), payload.begin(), payload.end());
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 16), expected);
        // The bytes after the datagram keep their earlier contents.
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 16, out.end()),
                  std::vector<std::uint8_t>(MAX_AUDIO_DATAGRAM - 16, 0xAA));
    }
}

TEST(AudioDatagramEncode, SizeLimitsAndCheckOrder) {
    // One byte more than the payload limit, so view can cut any length up to the oversized case.
    const std::vector<std::uint8_t> payload(MAX_OPUS_PAYLOAD + 1, 0x55);
    const auto view = [&](std::size_t n) {
        return std::span<const std::uint8_t>(payload).first(n);
    };

    struct Case {
        std::size_t payload;
        std::size_t buffer;
        std::expected<std::size_t, DatagramError> result;
    };
    // A 1-byte payload fits a 14-byte buffer exactly, and 100 bytes need 113, so 112 reports
    // BufferTooSmall with both numbers. With 1276 bytes into 10, PayloadTooLarge wins because the
    // payload is checked before the buffer, and an empty payload is reported before either.
    const Case cases[] = {
        {1, 14, 14u},
        {1275, 1288, 1288u},
        {100, 113, 113u},
        {100, 112, std::unexpected(DatagramError{DatagramError::BufferTooSmall{112, 113}})},
        {1276, 4000, std::unexpected(DatagramError{DatagramError::PayloadTooLarge{1276}})},
        {1276, 10, std::unexpected(DatagramError{DatagramError::PayloadTooLarge{1276}})},
        {0, 0, std::unexpected(DatagramError{DatagramError::EmptyPayload{}})},
        {0, 1288, std::unexpected(DatagramError{DatagramError::EmptyPayload{}})},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out(c.buffer, 0xAA);
        const auto result = encode_datagram({7, 960, view(c.payload)}, out);
        EXPECT_EQ(result, c.result) << c.payload << " into " << c.buffer;
        if (!result) {
            // Nothing is written on an error.
            EXPECT_EQ(out, std::vector<std::uint8_t>(c.buffer, 0xAA));
        } else {
            // Every success case fills its buffer exactly, so the last byte is the payload's final
            // 0x55.
            EXPECT_EQ(out[0], AUDIO_DATAGRAM_KIND);
            EXPECT_EQ(out.back(), 0x55);
        }
    }
}

}  // namespace
}  // namespace tonvera::protocol
