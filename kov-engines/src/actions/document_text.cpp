#include "actions/document_text.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"
#include "kov/core/utf8.hpp"
#include "kov/engines/whole_file.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::u16string units(bytes.size() / 2, u'\0');  // an odd last byte is dropped
  for (std::size_t u = 0; u < units.size(); ++u) {
    const auto a = static_cast<unsigned char>(bytes[2 * u]);
    const auto b = static_cast<unsigned char>(bytes[2 * u + 1]);
    units[u] = static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  }
  return utf16_to_utf8(units);
}

std::string decode_latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

bool starts_with_bytes(std::string_view bytes, std::string_view prefix) { return bytes.starts_with(prefix); }

enum class Utf16Order : std::uint8_t { LittleEndian, BigEndian };

// UTF-16 saved without a mark. Text in it is mostly characters below U+0100 (letters, digits,
// blanks, line ends), whose high byte is zero, so zeros gather on one side of the byte pairs;
// UTF-8 and ISO 8859-1 text holds no zero bytes at all. A pair of two zeros (U+0000) is not text.
std::optional<Utf16Order> utf16_order_without_mark(std::string_view bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
  std::size_t zeros_first = 0;   // zero bytes at even offsets: the high byte in big-endian order
  std::size_t zeros_second = 0;  // zero bytes at odd offsets: the high byte in little-endian order
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const bool first = bytes[i] == '\0';
    const bool second = bytes[i + 1] == '\0';
    if (first && second) return std::nullopt;
    zeros_first += first ? 1 : 0;
    zeros_second += second ? 1 : 0;
  }
  if (zeros_second > 0 && zeros_second >= 2 * zeros_first) return Utf16Order::LittleEndian;
  if (zeros_first > 0 && zeros_first >= 2 * zeros_second) return Utf16Order::BigEndian;
  return std::nullopt;
}

}  // namespace

std::string html_paragraph(std::string_view line) {
  std::string out = "<p>";
  for (const char c : line) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  out += "</p>\n";
  return out;
}

std::string text_to_html(std::string_view text) {
  std::string body;
  for (const auto line : text_lines(text)) body += html_paragraph(line);
  return body;
}

std::string decode_text_bytes(std::string_view bytes) {
  if (starts_with_bytes(bytes, "\xEF\xBB\xBF")) return lossy_utf8(bytes.substr(3));
  if (starts_with_bytes(bytes, "\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (starts_with_bytes(bytes, "\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  if (const auto order = utf16_order_without_mark(bytes)) return decode_utf16(bytes, *order == Utf16Order::BigEndian);
  // Lossy decoding changes the bytes exactly when they are not valid UTF-8.
  std::string as_utf8 = lossy_utf8(bytes);
  if (as_utf8 == bytes) return as_utf8;
  return decode_latin1(bytes);
}

[[nodiscard]] std::expected<std::string, EngineError> read_text_file(const std::filesystem::path& path) {
  return decode_text_bytes(KOV_TRY(read_whole_file(path)));
}

}  // namespace kov::engines
