// The host's sample rate, shared by the process step (output ramp) and the streaming side
// (which rebuilds its resampler when the value changes).
#pragma once

#include <atomic>
#include <cstdint>

namespace tonvera {

struct SharedSampleRate {
    // Stores a host rate in whole Hz: truncated toward zero, a negative or NaN rate as 0 and
    // anything beyond the range as its largest value.
    void store_host_rate(float rate) noexcept;
    std::uint32_t load() const noexcept { return hz.load(std::memory_order_relaxed); }

    std::atomic<std::uint32_t> hz{48000};
};

}  // namespace tonvera
