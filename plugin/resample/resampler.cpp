#include "plugin/resample/resampler.hpp"

#include <algorithm>
#include <utility>

namespace tonvera {

namespace resample {

std::size_t chunk_frames(std::uint32_t host_rate) {
    return std::max<std::size_t>(host_rate / 100, 1);
}

std::size_t subchunk_count(std::size_t chunk_frames) {
    return std::max<std::size_t>(chunk_frames / 256, 1);
}

}  // namespace resample

std::expected<Resampler, ResamplerError> Resampler::create(std::uint32_t host_rate) {
    if (host_rate == STREAM_RATE) return Resampler(std::nullopt);
    const std::size_t chunk = resample::chunk_frames(host_rate);
    auto converter = FftConverter::create(host_rate, STREAM_RATE, chunk,
                                          resample::subchunk_count(chunk), CHANNELS);
    if (!converter) return std::unexpected(std::move(converter.error()));
    Resampler resampler(std::move(*converter));
    // A tick brings about half a chunk, so two chunks cover the usual high-water mark.
    resampler.pending_.reserve(2 * CHANNELS * chunk);
    return resampler;
}

Resampler::Resampler(std::optional<FftConverter> converter) : converter_(std::move(converter)) {}

void Resampler::process(std::span<const float> input, std::vector<float>& out) {
    if (!converter_) {
        out.insert(out.end(), input.begin(), input.end());
        return;
    }
    pending_.insert(pending_.end(), input.begin(), input.end());

    std::size_t offset = 0;
    std::size_t need = CHANNELS * converter_->input_frames_next();
    while (pending_.size() - offset >= need) {
        work_.resize(CHANNELS * converter_->output_frames_next());
        const auto done = converter_->process(std::span(pending_).subspan(offset, need), work_);
        // Only views of the wrong size are refused, and both sizes come from the converter.
        if (done.frames_read == 0) break;
        out.insert(out.end(), work_.begin(),
                   work_.begin() + static_cast<std::ptrdiff_t>(CHANNELS * done.frames_written));
        offset += CHANNELS * done.frames_read;
        need = CHANNELS * converter_->input_frames_next();
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace tonvera
