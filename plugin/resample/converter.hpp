// A band-limited sample-rate converter for interleaved stereo, converting every frame it is
// given at once (up to its filters' lookahead).
//
// Its stages are chosen per rate among candidates by their estimated cost per second of
// audio (bench_resample measures every candidate beside the choice): half-band stages that
// halve high rates or double low ones (a few multiplications per frame however steep the
// filter), then a last stage that interpolates to the output rate at the exact time of
// every output frame, or none where halving or doubling meets the output rate exactly (96
// and 192 kHz, 24 and 12 kHz). All filters are linear-phase, and
// every stage passes on at once each frame that its input completes, so the output lags the
// input only by the filters' lookahead: 0.3 to 1.6 ms from 32 kHz up, about 2 ms at 22.05
// kHz, 6 ms at 8 kHz.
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
// the halving stages, and the share of the capture ring that one stall of the streaming
// thread fills (a quarter second at this rate).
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
    std::variant<ZeroRate, RateTooHigh> reason;

    std::string text() const;
};

class RateConverter {
public:
    // The most frames one process() takes: its stages' buffers are sized for it.
    static constexpr std::size_t MAX_BLOCK_FRAMES = 1024;

    // How many halving or doubling stages come before the last one.
    struct Plan {
        unsigned halvings;
        unsigned doublings;
        friend bool operator==(const Plan&, const Plan&) = default;
    };

    static std::expected<RateConverter, ResamplerError> create(std::uint32_t input_rate,
                                                               std::uint32_t output_rate);
    // With the given stages instead of the chosen ones, to measure the candidates.
    static std::expected<RateConverter, ResamplerError> create(std::uint32_t input_rate,
                                                               std::uint32_t output_rate,
                                                               Plan plan);

    // The stages that can serve a pair of rates (both positive): converting down, any
    // number of halvings that keep the band and stay at the output rate or above; converting
    // up, any number of doublings up to the first that reaches the output rate or passes it.
    static std::vector<Plan> candidates(std::uint32_t input_rate, std::uint32_t output_rate);
    // The candidate of the lowest estimated cost.
    static Plan plan(std::uint32_t input_rate, std::uint32_t output_rate);

    // Frames the next process() writes when given n input frames; 0 while the filters wait
    // for more input.
    std::size_t output_frames(std::size_t n) const;

    // Converts all of input (interleaved, at most MAX_BLOCK_FRAMES frames) and writes
    // output_frames() of its frames to the front of output; returns how many. Views it
    // cannot take (half a frame, too many frames, output too short) are refused: nothing is
    // read or written and 0 is returned.
    std::size_t process(std::span<const float> input, std::span<float> output);

private:
    RateConverter(std::uint32_t input_rate, std::uint32_t output_rate, Plan plan);

    std::vector<resample::HalfbandDecimator> halvings_;
    std::vector<resample::HalfbandInterpolator> doublings_;
    std::optional<resample::PolyphaseStage> last_;  // none where halving or doubling meets the rate
    // Frames between stages, two buffers per channel, used in turn.
    std::vector<float> planar_[2][2];
};

}  // namespace tonvera
