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

// The one escaping walk of log text. Bytes that are not UTF-8 as \xHH, tab, CR and LF as \t, \r,
// \n, other invisible characters as \u{hex}; `quoting`: backslash and double quote escaped too.
void append_escaped(std::string& out, std::string_view text, bool quoting) {
  while (!text.empty()) {
    const core::CodePoint cp = core::next_code_point(text);
    const std::size_t len = cp.length;
    const char32_t c = cp.value;
    if (!core::is_valid_utf8(text.substr(0, len))) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (quoting && (c == U'\\' || c == U'"')) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (invisible(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text, true);
  out += '"';
  return out;
}

std::string log_safe(std::string_view text) {
  std::string out;
  append_escaped(out, text, false);
  return out;
}

std::string debug_option(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

std::string debug_option(const std::filesystem::path* path) {
  return path ? "Some(" + debug_quoted(path->native()) + ")" : "None";
}

}  // namespace kov::app
