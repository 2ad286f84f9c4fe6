#include "kov/core/lossy_text.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "unicode_text.hpp"

namespace kov::core {

namespace {

bool is_ascii(std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ICU takes at most a 32-bit length at a time.
constexpr std::size_t kIcuChunk = std::size_t{1} << 30;

icu::UnicodeString from_utf8(std::string_view bytes) {
  // ICU substitutes U+FFFD per maximal invalid subpart, the usual lossy-decoding rule.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())));
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether cutting before bytes[at] leaves both sides decoding as the whole would: no sequence
// that starts before `at` (at most three bytes back, after a non-continuation byte) may reach it.
bool is_safe_cut(std::string_view bytes, std::size_t at) {
  if (!is_continuation(bytes[at])) return true;
  for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
    if (!is_continuation(bytes[at - back])) return false;
  }
  return true;
}

// The safe cut nearest below `at` (never 0), else the nearest above; bytes.size() means no cut.
std::size_t safe_cut(std::string_view bytes, std::size_t at) {
  for (std::size_t c = at; c > 0; --c) {
    if (is_safe_cut(bytes, c)) return c;
  }
  for (std::size_t c = at + 1; c < bytes.size(); ++c) {
    if (is_safe_cut(bytes, c)) return c;
  }
  return bytes.size();
}

// The code point starting at text[at] and its length; a negative code point for an ill-formed
// sequence. A sequence is at most four bytes, so ICU only ever sees a window of four.
std::pair<UChar32, std::size_t> next_code_point(std::string_view text, std::size_t at) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + at);
  const auto window = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - at, 4));
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(s, i, window, c);
  return {c, static_cast<std::size_t>(i)};
}

// The code point ending right before text[end] (not reaching before `begin`) and its length.
std::pair<UChar32, std::size_t> previous_code_point(std::string_view text, std::size_t begin, std::size_t end) {
  const std::size_t from = std::max(begin, end >= 4 ? end - 4 : 0);
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + from);
  auto i = static_cast<std::int32_t>(end - from);
  const std::int32_t stop = i;
  UChar32 c = 0;
  U8_PREV(s, 0, i, c);
  return {c, static_cast<std::size_t>(stop - i)};
}

}  // namespace

void append_lossy_utf8(std::string& out, std::string_view bytes, std::size_t chunk) {
  chunk = std::max<std::size_t>(chunk, 1);
  while (bytes.size() > chunk) {
    const std::size_t cut = safe_cut(bytes, chunk);
    from_utf8(bytes.substr(0, cut)).toUTF8String(out);
    bytes.remove_prefix(cut);
  }
  from_utf8(bytes).toUTF8String(out);
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_ascii(bytes)) return std::string(bytes);
  std::string out;
  append_lossy_utf8(out, bytes, kIcuChunk);
  return out;
}

std::string lossy_path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto [c, length] = next_code_point(bytes, at);
    if (c < 0) return false;
    at += length;
  }
  return true;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += next_code_point(text, at).second;
  return text.substr(0, at);
}

std::string_view trim_unicode_white(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = next_code_point(text, begin);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto [c, length] = previous_code_point(text, begin, end);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

std::string_view trim_ascii_white(std::string_view text) {
  constexpr std::string_view kWhite = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}

std::string unicode_upper(std::string_view text) {
  std::string out;
  // The root locale keeps the result independent of the process locale (no Turkish dotless i).
  from_utf8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace kov::core
