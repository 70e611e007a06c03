/*
 * Converts interleaved host-rate stereo to STREAM_RATE through a RateConverter, or appends it
 * unchanged when no converter exists. process carries a lone left sample across calls so that
 * convert only receives whole frames, and convert feeds blocks to the converter, growing out by
 * its own frame count first.
 */
#include "plugin/resample/resampler.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tonvera {

std::expected<Resampler, ResamplerError> Resampler::create(std::uint32_t host_rate) {
    if (host_rate == STREAM_RATE) return Resampler(std::nullopt);
    auto converter = RateConverter::create(host_rate, STREAM_RATE);
    if (!converter) return std::unexpected(std::move(converter.error()));
    return Resampler(std::move(*converter));
}

void Resampler::prepare(std::uint32_t host_rate) {
    // The tables stay in the process-wide cache after the converter is gone.
    (void)create(host_rate);
}

Resampler::Resampler(std::optional<RateConverter> converter) : converter_(std::move(converter)) {}

void Resampler::process(std::span<const float> input, std::vector<float>& out) {
    if (!converter_) {
        out.insert(out.end(), input.begin(), input.end());
        return;
    }
    if (input.empty()) return;
    // The held left sample pairs with this input's first sample to make one frame, converted
    // before the rest so the order is kept.
    if (half_frame_) {
        const std::array<float, 2> frame{*half_frame_, input.front()};
        half_frame_.reset();
        input = input.subspan(1);
        convert(frame, out);
    }
    // An odd count leaves a left sample without its right: 7 samples give 3 frames now and 1 held.
    if (input.size() % 2 != 0) {
        half_frame_ = input.back();
        input = input.first(input.size() - 1);
    }
    convert(input, out);
}

void Resampler::convert(std::span<const float> frames, std::vector<float>& out) {
    constexpr std::size_t BLOCK = CHANNELS * RateConverter::MAX_BLOCK_FRAMES;
    while (!frames.empty()) {
        const std::span<const float> block = frames.first(std::min(BLOCK, frames.size()));
        frames = frames.subspan(block.size());
        const std::size_t start = out.size();
        out.resize(start + CHANNELS * converter_->output_frames(block.size() / CHANNELS));
        // Never refused: whole frames, at most a block of them, and room sized from the
        // converter's own figure.
        converter_->process(block, std::span(out).subspan(start));
    }
}

}  // namespace tonvera
