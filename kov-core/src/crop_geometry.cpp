/*
 * Turns a pixel crop rectangle into fractions of the picture, and pulls a rectangle back inside
 * the picture one axis at a time.
 */
#include "kov/core/crop_geometry.hpp"

#include <algorithm>

namespace kov::core {

CropFractions crop_fractions(const CropRect& rect, std::uint32_t width, std::uint32_t height) {
  // A zero size divides by 1, so the fractions equal the pixel values instead of becoming
  // infinite.
  const double w = width == 0 ? 1.0 : static_cast<double>(width);
  const double h = height == 0 ? 1.0 : static_cast<double>(height);
  return CropFractions{
      .x = static_cast<double>(rect.x) / w,
      .y = static_cast<double>(rect.y) / h,
      .width = static_cast<double>(rect.width) / w,
      .height = static_cast<double>(rect.height) / h,
  };
}

namespace {

// One axis: the start stays below the size, so size - start never wraps.
void clamp_axis(std::uint32_t start, std::uint32_t length, std::uint32_t size, std::uint32_t& out_start,
                std::uint32_t& out_length) {
  const std::uint32_t last = size == 0 ? 0u : size - 1u;
  out_start = std::min(start, last);
  // The length is at least 1 and at most what is left after the start. For example, start 50,
  // length 0 and size 40 give start 39 and length 1, while size 0 gives start 0 and length 0.
  out_length = std::min(static_cast<std::uint32_t>(size - out_start), std::max(length, 1u));
}

}  // namespace

CropRect clamp_crop(const CropRect& rect, std::uint32_t width, std::uint32_t height) {
  CropRect out;
  clamp_axis(rect.x, rect.width, width, out.x, out.width);
  clamp_axis(rect.y, rect.height, height, out.y, out.height);
  return out;
}

}  // namespace kov::core
