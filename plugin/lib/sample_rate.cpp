/*
 * Converts the host's float rate into the shared whole-Hz value.
 */
#include "plugin/lib/sample_rate.hpp"

#include "util/saturate.hpp"

namespace tonvera {

void SharedSampleRate::store_host_rate(float rate) noexcept {
    hz.store(util::saturating_cast<std::uint32_t>(rate), std::memory_order_relaxed);
}

}  // namespace tonvera
