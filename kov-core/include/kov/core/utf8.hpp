#pragma once
// Reading code points out of UTF-8 text that is already valid (as lossy_utf8 leaves it). The one
// decoder every library uses; invalid input is lossy_utf8's job, not this one's.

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

}  // namespace kov::core
