// A band-limited sample-rate converter for stereo chunks of a fixed size.
//
// Rates of at least 7/3 of the output rate are first halved by half-band stages, as often as
// that holds (768 kHz three times, down to 96 kHz), and rates up to half the output rate are
// doubled by half-band stages, as often as that holds: such stages cost a few
// multiplications per frame, and they bring the rate to where the last stage's filter is
// short. The last stage interpolates to the output rate at the exact time of every output
// frame (where doubling meets the output rate exactly, there is none). All filters are
// linear-phase, and every stage passes on at once each frame that its input completes, so
// the output of a chunk lags its input only by the filters' lookahead: 0.8 to 1.3 ms from
// 32 kHz up, 2.3 ms at 22.05 kHz, 6.4 ms at 8 kHz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "plugin/resample/halfband.hpp"
#include "plugin/resample/polyphase.hpp"

namespace tonvera {

// Rates above this are refused. No host runs faster, and the cost of a rate grows with it:
// its 10 ms chunk, the halving stages, and the share of the capture ring that one stall of
// the streaming thread fills (a quarter second at this rate).
inline constexpr std::uint32_t MAX_CONVERTER_RATE = 768000;

// Why a converter could not be built; text() is what the user sees.
struct ResamplerError {
    struct ZeroRate {
        std::uint32_t input;
        std::uint32_t output;
    };
    struct RateTooHigh {
        std::uint32_t rate;
    };
    struct EmptyChunk {};
    std::variant<ZeroRate, RateTooHigh, EmptyChunk> reason;

    std::string text() const;
};

class RateConverter {
public:
    struct Processed {
        std::size_t frames_read;
        std::size_t frames_written;
    };

    // A converter of interleaved stereo that consumes chunk_frames frames per call.
    static std::expected<RateConverter, ResamplerError> create(std::uint32_t input_rate,
                                                               std::uint32_t output_rate,
                                                               std::size_t chunk_frames);

    // Frames the next process() reads: always the chunk size.
    std::size_t input_frames_next() const { return chunk_frames_; }
    // Frames the next process() writes; 0 while the filters wait for more input.
    std::size_t output_frames_next() const;

    // Reads input_frames_next() interleaved frames from input and writes
    // output_frames_next() interleaved frames to the front of output. Views of other sizes
    // (input not exactly one chunk, output too short) are refused: nothing is read or
    // written and both counts are 0.
    Processed process(std::span<const float> input, std::span<float> output);

private:
    // How many halving or doubling stages come before the last one.
    struct Plan {
        unsigned halvings;
        unsigned doublings;
    };
    static Plan plan(std::uint32_t input_rate, std::uint32_t output_rate);

    RateConverter(std::uint32_t input_rate, std::uint32_t output_rate, std::size_t chunk_frames,
                  Plan plan);

    std::size_t chunk_frames_;
    std::vector<resample::HalfbandDecimator> halvings_;
    std::vector<resample::HalfbandInterpolator> doublings_;
    std::optional<resample::PolyphaseStage> last_;  // none where doubling meets the rate
    // Frames between stages, two buffers per channel, used in turn.
    std::vector<float> planar_[2][2];
};

}  // namespace tonvera
