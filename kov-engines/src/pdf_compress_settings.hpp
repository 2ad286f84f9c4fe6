#pragma once
// The fixed settings both PDF compressions share, and the sharing compression's raster presets.

#include <array>
#include <cstdint>

namespace kov {

// Images larger than this (in pixels, either side) are scaled down when re-encoded.
inline constexpr std::uint32_t kRecompressMaxSide = 1654;
inline constexpr std::uint8_t kRecompressQuality = 70;

struct RasterPreset {
  float dpi;
  std::uint8_t jpeg_quality;
};

// Tried in this order, each only when the candidates before it are over the budget.
inline constexpr std::array<RasterPreset, 3> kRasterPresets{{{150.0f, 60}, {110.0f, 50}, {72.0f, 40}}};

}  // namespace kov
