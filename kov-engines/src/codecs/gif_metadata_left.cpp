#include <cstdint>

#include "codecs/metadata_left.hpp"

namespace kov::engines {

namespace {

constexpr std::size_t kHeaderBytes = 13;  // signature, version, logical screen descriptor
constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kImage = 0x2C;
constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kPlainText = 0x01;
constexpr std::uint8_t kComment = 0xFE;
constexpr std::uint8_t kApplication = 0xFF;

std::uint8_t byte_at(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

// The bytes a colour table flagged in `packed` takes.
std::size_t colour_table_bytes(std::uint8_t packed) {
  return (packed & 0x80) != 0 ? 3 * (std::size_t{2} << (packed & 0x07)) : 0;
}

// The position after the data sub-blocks that start at `at`; none when they run past the end.
std::optional<std::size_t> after_sub_blocks(std::string_view gif, std::size_t at) {
  for (;;) {
    if (at >= gif.size()) return std::nullopt;
    const std::size_t length = byte_at(gif, at++);
    if (length == 0) return at;
    at += length;
  }
}

}  // namespace

std::optional<std::string> gif_metadata_left(std::string_view gif) {
  if (gif.size() < kHeaderBytes || (!gif.starts_with("GIF87a") && !gif.starts_with("GIF89a"))) {
    return "no GIF structure";
  }
  std::size_t at = kHeaderBytes + colour_table_bytes(byte_at(gif, 10));
  for (;;) {
    if (at >= gif.size()) return "a GIF cut short";
    const std::uint8_t block = byte_at(gif, at++);
    if (block == kTrailer) return at == gif.size() ? std::nullopt : std::optional<std::string>("data after the end");
    std::optional<std::size_t> next;
    if (block == kExtension) {
      if (at >= gif.size()) return "a GIF cut short";
      const std::uint8_t label = byte_at(gif, at++);
      if (label == kComment) return "a comment";
      if (label == kPlainText) return "text";
      if (label == kApplication) {
        if (at + 12 > gif.size()) return "a GIF cut short";
        const std::string_view name = gif.substr(at + 1, 11);
        if (byte_at(gif, at) != 11) return "an application block";
        if (name == "XMP DataXMP") return "XMP";
        if (name != "NETSCAPE2.0" && name != "ANIMEXTS1.0") return "an application block";
      }
      next = after_sub_blocks(gif, at);
    } else if (block == kImage) {
      if (at + 10 > gif.size()) return "a GIF cut short";
      // The descriptor (place, size, flags), its colour table, the code size, then the data.
      next = after_sub_blocks(gif, at + 9 + colour_table_bytes(byte_at(gif, at + 8)) + 1);
    } else {
      return "no GIF structure";
    }
    if (!next) return "a GIF cut short";
    at = *next;
  }
}

}  // namespace kov::engines
