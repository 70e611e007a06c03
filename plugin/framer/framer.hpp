// The Opus side of a stream: collects 48 kHz interleaved stereo samples, encodes every whole
// 20 ms frame into one packet and hands each packet on with its sequence number and sample
// position.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct OpusEncoder;

namespace tonvera {

// Interleaved samples per Opus frame: 960 frames per channel, 20 ms at 48 kHz.
inline constexpr std::size_t FRAME_SAMPLES = 1920;
inline constexpr int OPUS_COMPLEXITY = 8;
// The bitrate a stream is encoded at, in bit/s.
inline constexpr std::uint32_t SEND_BITRATE = 256000;

// A failed libopus call, by its error code; text() is what the user sees.
struct OpusError {
    int code;

    std::string text() const;
};

class Framer;

namespace framer {

// A Framer whose encoder runs at 48 kHz stereo for general audio, at the given bitrate
// (capped at 2147483647), for music, with constrained variable bitrate at OPUS_COMPLEXITY;
// or the error of the first libopus call that failed.
std::expected<Framer, OpusError> encoder(std::uint32_t bitrate);

}  // namespace framer

class Framer {
public:
    static constexpr std::size_t CHANNELS = 2;
    // The largest Opus packet one audio datagram carries, and the size of the packet buffer.
    static constexpr std::size_t PACKET_CAPACITY = 1275;

    // Appends samples and encodes every whole frame now waiting, each into at most
    // max_payload bytes (values above PACKET_CAPACITY count as PACKET_CAPACITY). For each
    // packet, action(sequence, sample_position, bytes) is called; the bytes are valid only
    // during that call. Both counters advance for every encoded packet, whatever the action
    // did with it. An encoding error stops at once: the failing frame stays waiting and its
    // counters are not used.
    template <class Action>
        requires std::invocable<Action&, std::uint32_t, std::uint64_t,
                                std::span<const std::uint8_t>>
    std::expected<void, OpusError> push(std::span<const float> samples, std::size_t max_payload,
                                        Action&& action);

private:
    struct EncoderDeleter {
        void operator()(OpusEncoder* encoder) const;
    };
    using EncoderPtr = std::unique_ptr<OpusEncoder, EncoderDeleter>;

    explicit Framer(EncoderPtr encoder);
    friend std::expected<Framer, OpusError> framer::encoder(std::uint32_t bitrate);

    // Encodes the frame at pcm_[offset] into packet_: the packet length, or the error.
    std::expected<std::size_t, OpusError> encode(std::size_t offset, std::size_t max_payload);

    EncoderPtr encoder_;
    std::vector<float> pcm_;
    std::uint64_t sample_position_ = 0;
    std::uint32_t sequence_ = 0;  // wraps to 0 after the largest value
    std::array<std::uint8_t, PACKET_CAPACITY> packet_{};
};

template <class Action>
    requires std::invocable<Action&, std::uint32_t, std::uint64_t, std::span<const std::uint8_t>>
std::expected<void, OpusError> Framer::push(std::span<const float> samples, std::size_t max_payload,
                                            Action&& action) {
    pcm_.insert(pcm_.end(), samples.begin(), samples.end());
    std::expected<void, OpusError> result;
    std::size_t offset = 0;
    while (pcm_.size() - offset >= FRAME_SAMPLES) {
        const auto length = encode(offset, max_payload);
        if (!length) {
            result = std::unexpected(length.error());
            break;
        }
        std::invoke(action, sequence_, sample_position_,
                    std::span<const std::uint8_t>(packet_.data(), *length));
        ++sequence_;
        sample_position_ += FRAME_SAMPLES / CHANNELS;
        offset += FRAME_SAMPLES;
    }
    // Once per call: removing each frame as it goes would move the rest every time.
    pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(offset));
    return result;
}

}  // namespace tonvera
