#pragma once
// The picture of one item for the editor page, as the bytes of an image file: the stored file
// itself for a full JPEG, PNG, WebP, BMP or GIF, otherwise a PNG made in the scratch folder (a
// preview within 1400 x 1400 px, the whole image, a PDF's first page 1400 px wide, or a video frame).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "kov/core/format.hpp"
#include "kov/engines/engine_env.hpp"

namespace kov::app {

inline constexpr std::uint32_t kEditorPreviewSize = 1400;

// Formats whose full image the page gets exactly as stored.
bool is_full_bytes_format(core::Format format);

// The whole file, or the system's text of the failure.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_file_bytes(const std::filesystem::path& path);

// Blocking. The preview file is this call's own and is deleted once read; an engine failure comes
// back as its display text.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> render_editor_image(
    const engines::EngineEnv& env, const std::filesystem::path& path, core::Format format, std::size_t index,
    bool full);

}  // namespace kov::app
