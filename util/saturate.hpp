// Conversions from floating point to integers that never overflow: NaN gives 0, values
// beyond the target's range give its smallest or largest value.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace tonvera::util {

namespace detail {
template <std::integral I, std::floating_point F>
I clamp_whole(F whole) {
    // long double holds every 64-bit integer exactly, so the bounds compare exactly.
    const long double x = static_cast<long double>(whole);
    constexpr long double lo = static_cast<long double>(std::numeric_limits<I>::min());
    constexpr long double hi_plus_one =
        2.0L * static_cast<long double>(std::numeric_limits<I>::max() / 2 + 1);
    if (x < lo) return std::numeric_limits<I>::min();
    if (x >= hi_plus_one) return std::numeric_limits<I>::max();
    return static_cast<I>(x);
}
}  // namespace detail

// Truncation toward zero.
template <std::integral I, std::floating_point F>
I saturating_cast(F value) {
    if (std::isnan(value)) return 0;
    return detail::clamp_whole<I>(std::trunc(value));
}

// Rounding to the nearest integer, halves away from zero.
template <std::integral I, std::floating_point F>
I saturating_round(F value) {
    if (std::isnan(value)) return 0;
    return detail::clamp_whole<I>(std::round(value));
}

}  // namespace tonvera::util
