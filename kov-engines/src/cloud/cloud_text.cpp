#include "cloud/cloud_text.hpp"

#include <cstdlib>
#include <utility>

#include "kov/core/lossy_text.hpp"

namespace kov {
namespace {

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point of the well-formed sequence at s[at], with its length; none when the bytes there
// do not form one.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  std::size_t len = 0;
  char32_t c = 0;
  if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    c = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + len > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[at + k]);
    if (!is_continuation(b)) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF)) {
    return std::nullopt;
  }
  return std::pair{c, len};
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return lossy_utf8(text) == text; }

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto ch = decode_at(text, begin);
    if (!ch || !is_white(ch->first)) break;
    begin += ch->second;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && is_continuation(static_cast<unsigned char>(text[lead]))) --lead;
    const auto ch = decode_at(text, lead);
    if (!ch || lead + ch->second != end || !is_white(ch->first)) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    const auto ch = decode_at(text, at);
    at += ch ? ch->second : 1;
  }
  return text.substr(0, at);
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace kov
