#pragma once
// Float-to-integer conversion that never goes through an undefined cast: NaN gives 0, values
// below or above the target's range (infinities included) give its minimum or maximum, anything
// else is truncated towards zero.

#include <concepts>
#include <limits>

namespace kov::core {

template <std::integral T>
constexpr T saturating_cast(double v) noexcept {
  constexpr T lo = std::numeric_limits<T>::min();
  constexpr T hi = std::numeric_limits<T>::max();
  if (v != v) return T{0};
  if (v <= static_cast<double>(lo)) return lo;
  // The maximum of a 64-bit type rounds up to a power of two as a double, so >= also catches the
  // values just past it that a plain cast would get wrong.
  if (v >= static_cast<double>(hi)) return hi;
  return static_cast<T>(v);
}

}  // namespace kov::core
