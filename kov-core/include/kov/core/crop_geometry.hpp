#pragma once
// Crop rectangles: bounding one to an image and expressing it as fractions of the image's size.

#include <cstdint>

#include "kov/core/action.hpp"

namespace kov::core {

// A rectangle as fractions of the image's width (x, width) and height (y, height).
struct CropFractions {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  friend bool operator==(const CropFractions&, const CropFractions&) = default;
};

// Not clamped: a rectangle outside the image gives fractions outside 0..1. A zero dimension
// divides by 1, so the raw numbers come back.
CropFractions crop_fractions(const CropRect& rect, std::uint32_t width, std::uint32_t height);

// The rectangle moved and shrunk to lie inside a width x height image, at least one pixel each
// way; a dimension of the image that is 0 gives 0 in the result.
CropRect clamp_crop(const CropRect& rect, std::uint32_t width, std::uint32_t height);

}  // namespace kov::core
