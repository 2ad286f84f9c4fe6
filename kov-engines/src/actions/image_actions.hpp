#pragma once
// The image engine's entry points: convert, compress or strip an image, crop it, fit it into a
// byte budget for sharing; and the editor's helpers (upright size, preview thumbnail). Every
// action decodes the source upright into its own work folder first and encodes from there.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "kov/core/action.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "codecs/picture.hpp"
#include "kov/engines/tool_dirs.hpp"
#include "kov/engines/editor_support.hpp"

namespace kov {

// Crops the upright image to the rectangle (a rectangle outside it fails with vips's text) and
// writes the source format at 92, HEIC as JPG. GIFs are cropped frame by frame with ffmpeg.
std::expected<void, EngineError> crop_image(const ToolDirs& tools, const std::filesystem::path& input,
                                            Format source_format, const CropRect& rect,
                                            const std::filesystem::path& output, const CancelFlag& cancel);

// The first candidate that fits the budget, trying sizes from the image's own (at most 2560 px on
// the longer side) down the ladder 2560, 2048, 1600, 1280, 1024, 800, as JPG at 80, 65, 50 or as
// one PNG for images with alpha, always without metadata. When nothing fits, the smallest candidate.
std::expected<void, EngineError> compress_image_for_sharing(const ToolDirs& tools, const std::filesystem::path& input,
                                                            std::uint64_t budget, const std::filesystem::path& output,
                                                            const CancelFlag& cancel);

// PNG for an image with an alpha band, JPG otherwise (also without vips or vipsheader). A CMYK
// image's fourth band is ink, not alpha.
Format pick_jpg_or_png(const ToolDirs& tools, const std::filesystem::path& path);

}  // namespace kov
