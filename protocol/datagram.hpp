// The audio datagram: a 13-byte header (kind, sequence, sample position, all big-endian)
// followed by one Opus packet, sent as one unreliable QUIC datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <variant>

namespace tonvera {

namespace protocol {

inline constexpr std::uint8_t AUDIO_DATAGRAM_KIND = 0x01;
inline constexpr std::size_t AUDIO_HEADER_LEN = 13;
inline constexpr std::size_t MAX_OPUS_PAYLOAD = 1275;
inline constexpr std::size_t MAX_AUDIO_DATAGRAM = AUDIO_HEADER_LEN + MAX_OPUS_PAYLOAD;

}  // namespace protocol

// One packet's fields; the payload is borrowed.
struct AudioDatagram {
    std::uint32_t sequence = 0;         // 0 for a connection's first packet, wrapping
    std::uint64_t sample_position = 0;  // 48 kHz frames before this packet, 960 per packet
    std::span<const std::uint8_t> payload;
};

// No display text: a failed encoding is only counted as a failed send.
struct DatagramError {
    struct EmptyPayload {
        friend bool operator==(const EmptyPayload&, const EmptyPayload&) = default;
    };
    struct PayloadTooLarge {
        std::uint64_t length;
        friend bool operator==(const PayloadTooLarge&, const PayloadTooLarge&) = default;
    };
    struct BufferTooSmall {
        std::uint64_t have;
        std::uint64_t need;
        friend bool operator==(const BufferTooSmall&, const BufferTooSmall&) = default;
    };

    std::variant<EmptyPayload, PayloadTooLarge, BufferTooSmall> value;
    friend bool operator==(const DatagramError&, const DatagramError&) = default;
};

namespace protocol {

// Writes the datagram into the start of out and returns its length (payload + 13). On an
// error nothing is written; bytes after the datagram are never touched. Allocates nothing.
std::expected<std::size_t, DatagramError> encode_datagram(const AudioDatagram& datagram,
                                                          std::span<std::uint8_t> out);

}  // namespace protocol

}  // namespace tonvera
