#include "editor/editor_image.hpp"

#include <fmt/format.h>

#include <system_error>

#include "editor/editor_scratch.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/editor_support.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/whole_file.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

namespace {

namespace fs = std::filesystem;

[[nodiscard]] std::expected<void, EngineError> render_into(const EngineEnv& env, const fs::path& path, Format format,
                                                           bool full, const fs::path& out) {
  const CancelFlag never;  // editor work is never cancelled
  switch (format_kind(format)) {
    case FormatKind::Pdf: return render_pdf_preview(env, path, kEditorPreviewSize, out);
    case FormatKind::Video: KOV_TRY(extract_frame(env.tools, path, out, never)); return {};
    default:
      if (full) return image_action(env, path, format, act::Convert{Format::Png}, out, never);
      return make_thumbnail(env.tools, path, kEditorPreviewSize, out, never);
  }
}

}  // namespace

bool is_full_bytes_format(Format format) {
  switch (format) {
    case Format::Jpg:
    case Format::Png:
    case Format::Webp:
    case Format::Bmp:
    case Format::Gif: return true;
    default: return false;
  }
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read_file_bytes(const fs::path& path) {
  auto bytes = engines::read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error().message());
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> render_editor_image(const EngineEnv& env,
                                                                                        const fs::path& path,
                                                                                        Format format,
                                                                                        std::size_t index, bool full) {
  const FormatKind kind = format_kind(format);
  const bool image = kind != FormatKind::Pdf && kind != FormatKind::Video;
  if (image && full && is_full_bytes_format(format)) return read_file_bytes(path);

  // Each call writes its own file, so two calls for the same item never read each other's preview.
  auto out = new_editor_temp_file(env.scratch_root, fmt::format("preview-{}", index), "png");
  if (!out) return std::unexpected(out.error().display());
  if (auto made = render_into(env, path, format, full, *out); !made) {
    std::error_code ignored;
    fs::remove(*out, ignored);
    return std::unexpected(made.error().display());
  }
  auto bytes = read_file_bytes(*out);
  if (bytes) {
    std::error_code ignored;
    fs::remove(*out, ignored);
  }
  return bytes;
}

}  // namespace kov::app
