#include "editor/editor_info.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "editor/editor_scratch.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/core/saturate.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/editor_support.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

namespace {

namespace fs = std::filesystem;

struct Measured {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Points to whole points, halves away from zero, held to the 32-bit range.
std::uint32_t whole_points(double points) { return saturating_cast<std::uint32_t>(std::round(points)); }

[[nodiscard]] std::expected<Measured, EngineError> measure(const EngineEnv& env, const fs::path& first, Format format) {
  const CancelFlag never;  // editor work is never cancelled
  switch (format_kind(format)) {
    case FormatKind::Pdf: {
      const auto [width, height] = KOV_TRY(pdf_page_size(first));
      return Measured{whole_points(width), whole_points(height)};
    }
    case FormatKind::Video: {
      const fs::path frame = KOV_TRY(editor_temp_path(env.scratch_root, "frame.png"));
      const auto size = extract_frame(env.tools, first, frame, never);
      if (!size) {
        std::error_code ignored;
        fs::remove(frame, ignored);  // only a frame that was grabbed stays
        return std::unexpected(size.error());
      }
      return Measured{size->width, size->height};
    }
    default: {
      const PixelSize size = KOV_TRY(image_info(env.tools, first, never));
      return Measured{size.width, size.height};
    }
  }
}

}  // namespace

std::string editor_info_json(const EditorInfo& info) {
  nlohmann::ordered_json j;
  j["kind"] = info.kind;
  j["names"] = info.names;
  j["unit"] = info.unit;
  j["width"] = info.width;
  j["height"] = info.height;
  j["edit"] = info.edit;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<std::string> item_names(const std::vector<fs::path>& paths) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const auto& p : paths) {
    const fs::path last = p.filename();
    names.push_back(last == "." || last == ".." ? std::string() : lossy_path_text(last));
  }
  return names;
}

[[nodiscard]] std::expected<Format, std::string> source_format(const fs::path& path) {
  const std::string text = lossy_path_text(path);
  if (auto format = format_from_path(text)) return *format;
  return std::unexpected("Can't read " + text);
}

[[nodiscard]] std::expected<EditorInfo, std::string> read_editor_info(const EngineEnv& env, const fs::path& first,
                                                                      Format format, bool crop,
                                                                      std::vector<std::string> names) {
  auto size = measure(env, first, format);
  if (!size) return std::unexpected(size.error().display());
  return EditorInfo{crop ? "crop" : "background", std::move(names), format == Format::Pdf ? "pt" : "px", size->width,
                    size->height};
}

}  // namespace kov::app
