#pragma once
// Encoding a decoded image into a target format: vips savers for most formats, ffmpeg for BMP and
// as the fallback for AVIF, and our own one-page PDF around a JPEG.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "kov/core/format.hpp"
#include "kov/engines/engine_error.hpp"
#include "output/output_target.hpp"
#include "runners/vips_tool.hpp"

namespace kov::engines {

// The JPG saver at a quality, flattening transparency onto white as it saves.
VipsSaver jpg_saver(std::uint32_t quality);

// Failed "can't read image size".
EngineError image_size_error();

// The image to encode without transparency: "flat.v" in the work folder, flattened onto white,
// when the input has an alpha band; otherwise the input itself (also when vipsheader is missing).
[[nodiscard]] std::expected<std::filesystem::path, EngineError> flatten_alpha(const VipsTool& tool,
                                                                              const std::filesystem::path& input,
                                                                              const std::filesystem::path& work);

// Writes `output` in the target format. JPG (by its saver), BMP and PDF are flattened onto white;
// PDF pages are an RGB JPEG (gray images are turned into RGB, since the page declares an RGB image)
// without metadata, one point per pixel. A target vips cannot save gives the Message "{} isn't an
// image format".
[[nodiscard]] std::expected<void, EngineError> encode_image(const VipsTool& tool, const std::filesystem::path& input,
                                                            core::Format target, std::uint32_t quality,
                                                            Metadata metadata, const OutputTarget& output,
                                                            const std::filesystem::path& work);

}  // namespace kov::engines
