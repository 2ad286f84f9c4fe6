#pragma once
// The wheel window's size: a square of this side in logical pixels, the wheel's centre in its middle.

namespace kov::app {

inline constexpr double kWheelSide = 320.0;
inline constexpr double kWheelHalfSide = kWheelSide / 2;

}  // namespace kov::app
