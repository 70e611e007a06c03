// Four-lane float vectors through the compiler's vector extensions. On x86-64 they are SSE
// registers of the baseline instruction set (no run-time CPU dispatch); elsewhere the compiler
// lowers them to whatever the target has.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tonvera::util {

using f32x4 = float __attribute__((vector_size(16)));
using i32x4 = std::int32_t __attribute__((vector_size(16)));

inline f32x4 splat(float value) { return f32x4{value, value, value, value}; }

// From memory of any alignment.
inline f32x4 load4(const float* from) {
    f32x4 v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

inline void store4(float* to, f32x4 v) { std::memcpy(to, &v, sizeof v); }

inline float sum_lanes(f32x4 v) { return (v[0] + v[2]) + (v[1] + v[3]); }

// The larger of the two in each lane, the second where the first is NaN (one SSE maxps).
inline f32x4 max_or_second(f32x4 candidate, f32x4 kept) {
    return candidate > kept ? candidate : kept;
}

// The largest lane, for lanes that hold no NaN.
inline float max_lane(f32x4 v) {
    const float a = v[0] > v[1] ? v[0] : v[1];
    const float b = v[2] > v[3] ? v[2] : v[3];
    return a > b ? a : b;
}

// |v| in each lane: the sign bit cleared, so a NaN stays NaN.
inline f32x4 magnitude(f32x4 v) {
    constexpr std::int32_t NO_SIGN = 0x7FFFFFFF;
    const i32x4 mask{NO_SIGN, NO_SIGN, NO_SIGN, NO_SIGN};
    return std::bit_cast<f32x4>(std::bit_cast<i32x4>(v) & mask);
}

}  // namespace tonvera::util
