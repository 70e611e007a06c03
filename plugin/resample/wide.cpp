/*
 * Picks the 8-lane kernels when the CPU has AVX2 and FMA, unless a process-wide flag forces the
 * 4-lane ones.
 */
#include "plugin/resample/wide.hpp"

#include <atomic>

namespace tonvera::resample {

namespace {
std::atomic<bool> narrow_forced{false};
}  // namespace

bool wide_kernels() {
#if TONVERA_RESAMPLE_WIDE
    // Checked once, on first call.
    static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return available && !narrow_forced.load();
#else
    return false;
#endif
}

void force_narrow_kernels(bool narrow) { narrow_forced.store(narrow); }

}  // namespace tonvera::resample
