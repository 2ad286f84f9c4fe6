#include "kov/engines/tool_availability.hpp"

#include <array>
#include <cstdint>

namespace kov::engines {

using namespace kov::core;

namespace {

enum class Tool : std::uint8_t { Ffmpeg, Vips, Pdfium, Pandoc };

struct ToolText {
  Tool tool;
  const char* text;
};

// The order the tools are asked in; the first missing one that is needed names the reason.
constexpr std::array<ToolText, 4> kTools = {{
    {Tool::Ffmpeg, "Needs ffmpeg"},
    {Tool::Vips, "Needs libvips"},
    {Tool::Pdfium, "Needs PDFium"},
    {Tool::Pandoc, "Needs pandoc"},
}};

bool converts_to(const Action& action, std::initializer_list<Format> targets) {
  const auto* convert = std::get_if<act::Convert>(&action);
  if (convert == nullptr) return false;
  for (Format f : targets) {
    if (convert->target == f) return true;
  }
  return false;
}

// Whether a source of this format needs `tool` for the action (Zip and AddBackground excluded
// by the caller).
bool needs(Format format, const Action& action, Tool tool) {
  switch (format_kind(format)) {
    case FormatKind::Image: return tool == Tool::Vips || (tool == Tool::Ffmpeg && converts_to(action, {Format::Bmp}));
    case FormatKind::Pdf:
      return tool == Tool::Pdfium && (converts_to(action, {Format::Jpg, Format::Png, Format::Txt, Format::Docx}) ||
                                      is_action<act::CompressForSharing>(action) || is_action<act::Speak>(action));
    case FormatKind::Document: return tool == Tool::Pandoc && !(format == Format::Txt && is_action<act::Speak>(action));
    case FormatKind::Video:
    case FormatKind::Audio: return tool == Tool::Ffmpeg;
  }
  return false;
}

}  // namespace

std::optional<std::string> missing_tool_reason(const EngineEnv& env, std::span<const Format> formats,
                                               const Action& action) {
  // Every tool is looked up, whatever is asked: the cost stays the same for every slot.
  const std::array<bool, 4> present = {
      find_tool(env.tools, "ffmpeg").has_value(),
      find_tool(env.tools, "vips").has_value(),
      find_pdfium(env.tools).has_value(),
      find_tool(env.tools, "pandoc").has_value() || env.tools.install_dir.has_value(),
  };
  if (is_action<act::Zip>(action) || is_action<act::AddBackground>(action) || formats.empty()) return std::nullopt;
  for (const auto& [tool, text] : kTools) {
    if (present[static_cast<std::size_t>(tool)]) continue;
    for (Format f : formats) {
      if (needs(f, action, tool)) return std::string(text);
    }
  }
  return std::nullopt;
}

}  // namespace kov::engines
