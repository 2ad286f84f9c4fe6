#include "base/debug_text.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "kov/core/lossy_text.hpp"
#include "kov/core/utf8.hpp"

namespace kov::app {

namespace {

// Characters that print nothing visible: controls and the common invisible format characters.
bool invisible(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const core::CodePoint cp = core::next_code_point(text);
    const std::size_t len = cp.length;
    const char32_t c = cp.value;
    if (!core::is_valid_utf8(text.substr(0, len))) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    switch (c) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      default:
        if (invisible(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(text.substr(0, len));
        }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string debug_option(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

std::string debug_option(const std::filesystem::path* path) {
  return path ? "Some(" + debug_quoted(path->native()) + ")" : "None";
}

}  // namespace kov::app
