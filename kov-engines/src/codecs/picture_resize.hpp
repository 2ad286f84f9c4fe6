#pragma once
// Resampling a picture with a linear (triangle) filter, widened by the shrink factor when
// downscaling so every source pixel contributes. Written here because the common single-header
// resizer asserts on downscales between 0.5x and 1x.

#include <cstdint>

#include "codecs/picture.hpp"

namespace kov::engines {

// The picture at width x height (both at least 1), same channels. A well-formed input is required.
Picture resize_triangle(const Picture& picture, std::uint32_t width, std::uint32_t height);

// A filtered sample as a byte: rounded half away from zero and clamped to 0..255, exactly as
// std::lround would, without a library call per sample. v + 0.5 is exact in double for every
// float, and truncation floors the positive values that reach it; NaN gives 0.
inline std::uint8_t round_to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(static_cast<int>(static_cast<double>(v) + 0.5));
}

}  // namespace kov::engines
