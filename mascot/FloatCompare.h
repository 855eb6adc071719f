#pragma once
// Closeness of two floating-point values: equal within the smallest normal
// value, or within the type's epsilon relative to the larger magnitude.
// Non-finite values are close only when exactly equal.

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

template <typename T>
bool approximatelyEqualValues(T a, T b)
{
    static_assert(std::is_floating_point_v<T>);
    if (! (std::isfinite(a) && std::isfinite(b)))
        return a == b;
    const T diff = std::abs(a - b);
    return diff <= std::numeric_limits<T>::min()
        || diff <= std::numeric_limits<T>::epsilon() * std::max(std::abs(a), std::abs(b));
}
