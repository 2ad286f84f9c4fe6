#pragma once
// The picture the editor tests hand the page: four flat quadrants, so a screenshot shows where and
// how large the page drew it.

#include <cstdint>
#include <functional>
#include <vector>

#include "window_capture.hpp"

namespace kov::webkit_pages {

inline constexpr int kSampleWidth = 400;
inline constexpr int kSampleHeight = 300;
inline constexpr Rgba kTopLeft{220, 30, 30};
inline constexpr Rgba kTopRight{30, 170, 60};
inline constexpr Rgba kBottomLeft{40, 60, 210};
inline constexpr Rgba kBottomRight{240, 210, 20};

// PNG file bytes of the sample; empty when encoding failed.
std::vector<std::uint8_t> sample_png();

// PNG file bytes (RGBA) of a picture given pixel by pixel; empty when encoding failed.
std::vector<std::uint8_t> png_of(int width, int height, const std::function<Rgba(int x, int y)>& pixel);

}  // namespace kov::webkit_pages
