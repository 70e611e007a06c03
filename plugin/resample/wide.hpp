// The 8-lane kernels of the resampling stages: AVX2 with fused multiply-add, chosen at run
// time on CPUs that have them, beside the 4-lane ones of the x86-64 baseline. They are built
// for x86-64 outside Windows only: there GCC may spill 32-byte vectors to a stack that the
// system aligns to 16 bytes only.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define TONVERA_RESAMPLE_WIDE 1
#include <immintrin.h>
#else
#define TONVERA_RESAMPLE_WIDE 0
#endif

namespace tonvera::resample {

// Whether stages built from now on use the 8-lane kernels.
bool wide_kernels();

// Makes stages built from now on use the 4-lane kernels even where the 8-lane ones could
// run (or lets them choose again), so that tests cover both on machines that have both.
void force_narrow_kernels(bool narrow);

#if TONVERA_RESAMPLE_WIDE
#define TONVERA_WIDE [[gnu::target("avx2,fma")]]
#define TONVERA_WIDE_INLINE [[gnu::target("avx2,fma"), gnu::always_inline]] inline
// A lambda's call operator does not take its enclosing function's target.
#define TONVERA_WIDE_LAMBDA __attribute__((target("avx2,fma"), always_inline))

TONVERA_WIDE_INLINE float sum_lanes8(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
    return _mm_cvtss_f32(s);
}
#endif

}  // namespace tonvera::resample
