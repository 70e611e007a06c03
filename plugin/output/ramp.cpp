#include "plugin/output/ramp.hpp"

#include <algorithm>

namespace tonvera::output {

void ramp(float& gain, std::span<const std::span<float>> channels, bool muted,
          float rate) noexcept {
    if (muted && gain == 0.0f) {
        for (const std::span<float> channel : channels)
            std::fill(channel.begin(), channel.end(), 0.0f);
        return;
    }
    if (!muted && gain == 1.0f) return;
    if (channels.empty()) return;
    std::size_t frames = channels.front().size();
    for (const std::span<float> channel : channels) frames = std::min(frames, channel.size());
    if (frames == 0) return;

    // A tenth of 1000 / rate, not 1 / (rate x 0.01): 0.01 has no exact float, and a step
    // taken through it comes out one rounding step apart at some rates (48001 Hz).
    const float step = 1000.0f / ((rate > 1.0f ? rate : 1.0f) * 10.0f);  // NaN: 1 Hz
    float g = gain;
    for (std::size_t i = 0; i < frames; ++i) {
        g = muted ? std::max(g - step, 0.0f) : std::min(g + step, 1.0f);
        for (const std::span<float> channel : channels) channel[i] *= g;
    }
    gain = g;
}

}  // namespace tonvera::output
