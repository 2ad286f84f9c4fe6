#include "kov/core/lossy_text.hpp"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include "unicode_case.hpp"

namespace kov {

namespace {

bool is_ascii(std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

icu::UnicodeString from_utf8(std::string_view bytes) {
  // ICU substitutes U+FFFD per maximal invalid subpart, the usual lossy-decoding rule.
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())));
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  if (is_ascii(bytes)) return std::string(bytes);
  std::string out;
  from_utf8(bytes).toUTF8String(out);
  return out;
}

std::string lossy_path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string unicode_upper(std::string_view text) {
  std::string out;
  // The root locale keeps the result independent of the process locale (no Turkish dotless i).
  from_utf8(text).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace kov
