/*
 * Serializes one audio packet into the caller's buffer. It first checks that the payload is not
 * empty, fits the Opus limit, and that the buffer holds header plus payload. It then writes the
 * kind byte, the big-endian sequence and sample position, and the payload.
 */
#include "protocol/datagram.hpp"

#include <algorithm>

namespace tonvera::protocol {

std::expected<std::size_t, DatagramError> encode_datagram(const AudioDatagram& datagram,
                                                          std::span<std::uint8_t> out) {
    const std::size_t length = datagram.payload.size();
    if (length == 0) return std::unexpected(DatagramError{DatagramError::EmptyPayload{}});
    if (length > MAX_OPUS_PAYLOAD) {
        return std::unexpected(DatagramError{DatagramError::PayloadTooLarge{length}});
    }
    const std::size_t need = AUDIO_HEADER_LEN + length;
    if (out.size() < need) {
        return std::unexpected(DatagramError{DatagramError::BufferTooSmall{out.size(), need}});
    }
    out[0] = AUDIO_DATAGRAM_KIND;
    // Most significant byte first: sequence 0x01020304 gives bytes 01 02 03 04 at out[1..4].
    for (std::size_t i = 0; i < 4; ++i) {
        out[1 + i] = static_cast<std::uint8_t>(datagram.sequence >> (8 * (3 - i)));
    }
    for (std::size_t i = 0; i < 8; ++i) {
        out[5 + i] = static_cast<std::uint8_t>(datagram.sample_position >> (8 * (7 - i)));
    }
    std::copy(datagram.payload.begin(), datagram.payload.end(), out.begin() + AUDIO_HEADER_LEN);
    return need;
}

}  // namespace tonvera::protocol
