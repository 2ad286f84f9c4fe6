#pragma once
// Reading code points out of UTF-8 text that is already valid (as lossy_utf8 leaves it), and writing
// them: the one decoder and encoder every library uses; invalid input is lossy_utf8's job, not this
// one's.

#include <cstddef>
#include <string>
#include <string_view>

namespace kov::core {

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;  // bytes taken from the text: 1 to 4, fewer when the text ends early
};

// The code point at the start of `text` (which must not be empty).
inline CodePoint next_code_point(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t full = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (full == 1) return {lead, 1};
  const std::size_t length = full < text.size() ? full : text.size();
  char32_t value = lead & (0x7Fu >> full);
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<unsigned char>(text[k]) & 0x3Fu);
  return {value, length};
}

// Every code point of the text, in order.
inline std::u32string code_points(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    const CodePoint c = next_code_point(text);
    out.push_back(c.value);
    text.remove_prefix(c.length);
  }
  return out;
}

// The code point's UTF-8 bytes appended to `out` (a scalar value: not a surrogate, at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 code units as UTF-8; a surrogate without its partner becomes U+FFFD.
inline std::string utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else {
      append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : u);
    }
  }
  return out;
}

}  // namespace kov::core
