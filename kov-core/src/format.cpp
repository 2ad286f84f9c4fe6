#include "kov/core/format.hpp"

#include <algorithm>
#include <utility>

#include "kov/core/lossy_text.hpp"
#include "path_parts.hpp"

namespace kov::core {

namespace {

using F = Format;

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kAliases = {{
    {"jpeg", "jpg"},
    {"heif", "heic"},
    {"tif", "tiff"},
    {"htm", "html"},
    {"aif", "aiff"},
}};

// Conversion targets per kind, indexed by FormatKind. Images list webp before heic on purpose.
const std::array<std::vector<Format>, 5>& kind_targets() {
  static const std::array<std::vector<Format>, 5> table = {{
      {F::Jpg, F::Png, F::Webp, F::Heic, F::Avif, F::Tiff, F::Bmp, F::Pdf},
      {F::Jpg, F::Png, F::Txt, F::Docx},
      {F::Pdf, F::Docx, F::Txt, F::Rtf, F::Html},
      {F::Mp4, F::Mov, F::Webm, F::Gif, F::Mp3, F::M4a},
      {F::Mp3, F::M4a, F::Wav, F::Flac, F::Ogg, F::Aiff},
  }};
  return table;
}

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_real_format(Format f) { return format_byte(f) < kFormatCount; }

}  // namespace

std::optional<Format> format_from_extension(std::string_view extension) {
  std::string lower(extension);
  std::ranges::transform(lower, lower.begin(), ascii_lower);
  std::string_view name = lower;
  for (const auto& [alias, identifier] : kAliases) {
    if (name == alias) {
      name = identifier;
      break;
    }
  }
  for (std::uint8_t i = 0; i < kFormatCount; ++i) {
    if (kFormatIdentifiers[i] == name) return static_cast<Format>(i);
  }
  return std::nullopt;
}

std::optional<Format> format_from_path(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return format_from_extension(name.substr(dot + 1));
}

std::string format_label(Format format) {
  if (!is_real_format(format)) return {};
  std::string label(format_identifier(format));
  std::ranges::transform(label, label.begin(), ascii_upper);
  return label;
}

std::string file_stem_string(const std::filesystem::path& path) {
  // "." and ".." name folders relative to others, not files: they have no stem.
  const std::string_view name = split_path(path.native()).name;
  if (name.empty() || name == "." || name == "..") return {};
  const auto dot = name.rfind('.');
  const std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  return lossy_utf8(stem);
}

std::vector<Format> targets_for_format(Format source) {
  if (!is_real_format(source)) return {};
  std::vector<Format> targets;
  for (const Format t : kind_targets()[static_cast<std::size_t>(format_kind(source))]) {
    if (t != source) targets.push_back(t);
  }
  // An animated gif can also become a video.
  if (source == F::Gif) targets.push_back(F::Mp4);
  return targets;
}

std::vector<Format> targets_for_files(std::span<const Format> formats) {
  if (formats.empty()) return {};
  std::vector<Format> common = targets_for_format(formats.front());
  for (const Format f : formats.subspan(1)) {
    const std::vector<Format> other = targets_for_format(f);
    std::erase_if(common, [&](Format t) { return std::ranges::find(other, t) == other.end(); });
  }
  return common;
}

}  // namespace kov::core
