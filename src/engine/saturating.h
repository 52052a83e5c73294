// SPDX-License-Identifier: MIT
// Arithmetic on figures that come from the files: a count that a pass grows and a load
// summed from catalogue costs stay within their types instead of wrapping or overflowing.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

// count + added, held at the ends of int32.
inline int grownCount(int count, long long added) {
    const long long sum = static_cast<long long>(count) + added;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<int>(sum);
}

// A load as a float: beyond a float's range it reads as the largest float of its sign, so
// a module whose cost overflows is the heaviest there is, and no load is inf or NaN (a NaN
// would compare false and let every later module fit).
inline float boundedLoad(double load) {
    if (std::isnan(load)) return FLT_MAX;
    if (load > FLT_MAX) return FLT_MAX;
    if (load < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(load);
}
