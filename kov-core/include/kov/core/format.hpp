#pragma once
// The 29 file formats the converter knows, in their fixed order. The order matters: kinds are
// contiguous ranges and other code compares values ("a source at or after pdf").

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kov::core {

enum class Format : std::uint8_t {
  Jpg,
  Png,
  Heic,
  Webp,
  Avif,
  Tiff,
  Bmp,
  Gif,
  Pdf,
  Txt,
  Docx,
  Doc,
  Rtf,
  Html,
  Odt,
  Mp4,
  Mov,
  M4v,
  Mkv,
  Webm,
  Avi,
  Mp3,
  M4a,
  Aac,
  Wav,
  Flac,
  Ogg,
  Opus,
  Aiff,
};

inline constexpr std::uint8_t kFormatCount = 29;

// Where a format travels as a single byte: these mark a folder and an item without a known format.
inline constexpr std::uint8_t kFolderByte = 254;
inline constexpr std::uint8_t kUnknownFormatByte = 255;

enum class FormatKind : std::uint8_t { Image, Pdf, Document, Video, Audio };

constexpr FormatKind format_kind(Format f) {
  const auto v = static_cast<std::uint8_t>(f);
  if (v <= static_cast<std::uint8_t>(Format::Gif)) return FormatKind::Image;
  if (v == static_cast<std::uint8_t>(Format::Pdf)) return FormatKind::Pdf;
  if (v <= static_cast<std::uint8_t>(Format::Odt)) return FormatKind::Document;
  if (v <= static_cast<std::uint8_t>(Format::Avi)) return FormatKind::Video;
  return FormatKind::Audio;
}

constexpr std::uint8_t format_byte(Format f) { return static_cast<std::uint8_t>(f); }

// The lower-case extension that names a format; also the text output names are built from.
inline constexpr std::array<std::string_view, kFormatCount> kFormatIdentifiers = {
    "jpg", "png", "heic", "webp", "avif", "tiff", "bmp", "gif", "pdf", "txt", "docx", "doc", "rtf",  "html", "odt",
    "mp4", "mov", "m4v",  "mkv",  "webm", "avi",  "mp3", "m4a", "aac", "wav", "flac", "ogg", "opus", "aiff",
};

constexpr std::string_view format_identifier(Format f) { return kFormatIdentifiers[format_byte(f)]; }

// A byte from a per-item list back to a format; folder, unknown and unused bytes give none.
constexpr std::optional<Format> format_from_byte(std::uint8_t b) {
  if (b >= kFormatCount) return std::nullopt;
  return static_cast<Format>(b);
}

// The byte a dragged item travels as: its format, or kUnknownFormatByte without one.
constexpr std::uint8_t format_item_byte(std::optional<Format> f) { return f ? format_byte(*f) : kUnknownFormatByte; }

// Extension to format: ASCII case folded, the aliases jpeg, heif, tif, htm and aif accepted, no
// trimming (".png" or "png " match nothing).
std::optional<Format> format_from_extension(std::string_view extension);

// Format named by the last component's extension, with "/" and "\" both taken as separators so
// names from any source classify alike. Hidden names (".png") have no extension.
std::optional<Format> format_from_path(std::string_view path);

// The identifier in ASCII upper case ("JPG"); the wheel caption and the Convert title.
std::string format_label(Format format);

// The stem of the path's file name by Linux path rules, as lossy UTF-8 text; empty for "", "/",
// "." and "..". ".profile" keeps its whole name, "archive.tar.gz" gives "archive.tar".
std::string file_stem_string(const std::filesystem::path& path);

// The formats a file of the source format can be converted to, in the order the wheel shows them.
std::vector<Format> targets_for_format(Format source);

// Targets common to every format of a selection, in the first format's order.
std::vector<Format> targets_for_files(std::span<const Format> formats);

}  // namespace kov::core
