#pragma once
// The fixed settings both PDF compressions share, their common first step, and the sharing
// compression's raster presets.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>

#include "codecs/pdf_document.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::engines {

// Images larger than this (in pixels, either side) are scaled down when re-encoded.
inline constexpr std::uint32_t kRecompressMaxSide = 1654;
inline constexpr std::uint8_t kRecompressQuality = 70;

// The source loaded (Unreadable when it cannot be) with its images re-encoded at these settings.
[[nodiscard]] std::expected<PdfDocument, EngineError> load_recompressed_pdf(const std::filesystem::path& source,
                                                                            const CancelFlag& cancel);

struct RasterPreset {
  float dpi;
  std::uint8_t jpeg_quality;
};

// Tried in this order, each only when the candidates before it are over the budget.
inline constexpr std::array<RasterPreset, 3> kRasterPresets{{{150.0f, 60}, {110.0f, 50}, {72.0f, 40}}};

}  // namespace kov::engines
