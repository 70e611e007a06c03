#include "plugin/resample/resampler.hpp"

#include <algorithm>
#include <utility>

namespace tonvera {

namespace resample {

std::size_t chunk_frames(std::uint32_t host_rate) {
    return std::max<std::size_t>(host_rate / 100, 1);
}

}  // namespace resample

std::expected<Resampler, ResamplerError> Resampler::create(std::uint32_t host_rate) {
    if (host_rate == STREAM_RATE) return Resampler(std::nullopt);
    auto converter =
        RateConverter::create(host_rate, STREAM_RATE, resample::chunk_frames(host_rate));
    if (!converter) return std::unexpected(std::move(converter.error()));
    Resampler resampler(std::move(*converter));
    resampler.pending_.reserve(CHANNELS * resampler.converter_->input_frames_next());
    return resampler;
}

Resampler::Resampler(std::optional<RateConverter> converter) : converter_(std::move(converter)) {}

void Resampler::process(std::span<const float> input, std::vector<float>& out) {
    if (!converter_) {
        out.insert(out.end(), input.begin(), input.end());
        return;
    }
    const std::size_t need = CHANNELS * converter_->input_frames_next();
    // Whole chunks go to the converter straight from the input; only a chunk that spans
    // calls is gathered in pending_.
    if (!pending_.empty()) {
        const std::size_t take = std::min(need - pending_.size(), input.size());
        pending_.insert(pending_.end(), input.begin(),
                        input.begin() + static_cast<std::ptrdiff_t>(take));
        input = input.subspan(take);
        if (pending_.size() < need) return;
        convert(pending_, out);
        pending_.clear();
    }
    for (; input.size() >= need; input = input.subspan(need)) convert(input.first(need), out);
    pending_.assign(input.begin(), input.end());
}

void Resampler::convert(std::span<const float> chunk, std::vector<float>& out) {
    const std::size_t start = out.size();
    out.resize(start + CHANNELS * converter_->output_frames_next());
    // Never refused: the chunk and the room are both sized from the converter's own figures.
    converter_->process(chunk, std::span(out).subspan(start));
}

}  // namespace tonvera
