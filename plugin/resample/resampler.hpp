// Conversion of the captured host-rate audio to the 48 kHz stream that the Opus encoder
// takes. Input of any length is accepted; the converter consumes it in chunks of 10 ms at
// the host rate, and what does not fill a chunk waits for the next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "plugin/resample/converter.hpp"

namespace tonvera {

inline constexpr std::uint32_t STREAM_RATE = 48000;

namespace resample {

// Frames per channel the converter consumes per call: 10 ms at the host rate, at least 1.
std::size_t chunk_frames(std::uint32_t host_rate);

}  // namespace resample

// Interleaved stereo from the host rate to STREAM_RATE; a plain copy at STREAM_RATE.
class Resampler {
public:
    static constexpr std::size_t CHANNELS = 2;

    // Every positive rate up to MAX_CONVERTER_RATE converts; 0 Hz is refused.
    static std::expected<Resampler, ResamplerError> create(std::uint32_t host_rate);

    // Appends the converted samples, if any, to out; what out held before stays in front.
    void process(std::span<const float> input, std::vector<float>& out);

    // Input samples waiting for a chunk to fill: fewer than one chunk.
    std::size_t pending_samples() const { return pending_.size(); }

private:
    explicit Resampler(std::optional<RateConverter> converter);

    void convert(std::span<const float> chunk, std::vector<float>& out);

    std::vector<float> pending_;  // input not yet consumed, less than one chunk between calls
    std::optional<RateConverter> converter_;  // none at STREAM_RATE
};

}  // namespace tonvera
