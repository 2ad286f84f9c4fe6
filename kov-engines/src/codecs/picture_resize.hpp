#pragma once
// Resampling a picture with a linear (triangle) filter, widened by the shrink factor when
// downscaling so every source pixel contributes. Written here because the common single-header
// resizer asserts on downscales between 0.5x and 1x.

#include <cstdint>

#include "codecs/picture.hpp"

namespace kov {

// The picture at width x height (both at least 1), same channels. A well-formed input is required.
Picture resize_triangle(const Picture& picture, std::uint32_t width, std::uint32_t height);

}  // namespace kov
