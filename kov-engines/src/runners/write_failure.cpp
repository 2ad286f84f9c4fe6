#include "runners/write_failure.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <system_error>

namespace kov::engines {

namespace {

// What may follow the reason at the end of a tool's line: closing brackets, spaces, and the error
// number Rust programs add (typst: "(No space left on device (os error 28))").
bool only_closing(std::string_view rest) {
  constexpr std::string_view kOsError = " (os error ";
  if (rest.starts_with(kOsError)) {
    rest.remove_prefix(kOsError.size());
    while (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front())) != 0) rest.remove_prefix(1);
  }
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c == ')' || c == ' ' || c == '\t'; });
}

}  // namespace

std::optional<std::string> system_write_failure(std::string_view line) {
  // In this process's words, which are the tools' too: they inherit its environment.
  static const std::array<std::string, 3> kTexts = {std::system_category().message(ENOSPC),
                                                    std::system_category().message(EDQUOT),
                                                    std::system_category().message(EFBIG)};
  // Tools end the line with the reason; a file name elsewhere in the line that reads like one is
  // not a reason.
  for (const std::string& text : kTexts) {
    const std::size_t at = line.rfind(text);
    if (at != std::string_view::npos && only_closing(line.substr(at + text.size()))) return text;
  }
  return std::nullopt;
}

}  // namespace kov::engines
