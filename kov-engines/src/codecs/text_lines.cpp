/*
 * Cuts text into views of its lines that point into the caller's buffer, so the text must outlive
 * the returned vector; CRLF and LF endings both work.
 */
#include "codecs/text_lines.hpp"

namespace kov::engines {

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

}  // namespace kov::engines
