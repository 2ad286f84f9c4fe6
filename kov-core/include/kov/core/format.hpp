#pragma once
// The 29 file formats the converter knows, in their fixed order. The order matters: kinds are
// contiguous ranges and other code compares values ("a source at or after pdf").

#include <array>
#include <cstdint>
#include <string_view>

namespace kov {

enum class Format : std::uint8_t {
  Jpg, Png, Heic, Webp, Avif, Tiff, Bmp, Gif,
  Pdf,
  Txt, Docx, Doc, Rtf, Html, Odt,
  Mp4, Mov, M4v, Mkv, Webm, Avi,
  Mp3, M4a, Aac, Wav, Flac, Ogg, Opus, Aiff,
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
    "jpg", "png", "heic", "webp", "avif", "tiff", "bmp", "gif", "pdf", "txt",
    "docx", "doc", "rtf", "html", "odt", "mp4", "mov", "m4v", "mkv", "webm",
    "avi", "mp3", "m4a", "aac", "wav", "flac", "ogg", "opus", "aiff",
};

constexpr std::string_view format_identifier(Format f) { return kFormatIdentifiers[format_byte(f)]; }

}  // namespace kov
