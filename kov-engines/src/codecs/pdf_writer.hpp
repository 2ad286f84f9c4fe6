#pragma once
// The one PDF the program writes by hand: PDF 1.4, one JPEG image filling each page. The layout
// is our own and fixed byte for byte; the JPEG data is embedded as it is, never inspected.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kov::engines {

struct PageImage {
  std::string jpeg;  // one whole JPEG file
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  double width_pt = 0.0;  // page size in points
  double height_pt = 0.0;
};

// A complete PDF file with one page per entry, in order. Never fails.
std::string images_to_pdf(std::span<const PageImage> pages);

// A one-page PDF whose page is width x height points, one point per pixel.
std::string jpeg_to_pdf(std::string jpeg, std::uint32_t width, std::uint32_t height);

}  // namespace kov::engines
