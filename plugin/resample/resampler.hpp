// Conversion of the captured host-rate audio to the 48 kHz stream that the Opus encoder
// takes. Input of any length is accepted and converted at once: each call writes every
// output frame that its input completes, so the output lags the input only by the filters'
// lookahead, and the encoder gets a 20 ms frame as soon as the host's audio for it has come.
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

// Interleaved stereo from the host rate to STREAM_RATE; a plain copy at STREAM_RATE.
class Resampler {
public:
    static constexpr std::size_t CHANNELS = 2;

    // Every positive rate up to MAX_CONVERTER_RATE converts; 0 Hz is refused.
    static std::expected<Resampler, ResamplerError> create(std::uint32_t host_rate);

    // Designs the filter tables a converter from host_rate needs, for every Resampler made
    // later to find ready: a design takes up to a couple of milliseconds, which a host's
    // change of rate would otherwise cost the streaming thread in the middle of a stream.
    // Nothing for a rate that create refuses.
    static void prepare(std::uint32_t host_rate);

    // Appends the converted samples, if any, to out; what out held before stays in front.
    // Input of an odd number of samples leaves its last sample, half a frame, for the next
    // call.
    void process(std::span<const float> input, std::vector<float>& out);

private:
    explicit Resampler(std::optional<RateConverter> converter);

    // Converts whole frames, at most RateConverter::MAX_BLOCK_FRAMES at a time.
    void convert(std::span<const float> frames, std::vector<float>& out);

    std::optional<RateConverter> converter_;  // none at STREAM_RATE
    // The left sample of a frame whose right one has not come yet.
    std::optional<float> half_frame_;
};

}  // namespace tonvera
