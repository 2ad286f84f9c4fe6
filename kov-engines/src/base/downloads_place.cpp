/*
 * Finds the user's download folder from the text of a user-dirs.dirs file. Each line is trimmed
 * and matched against XDG_DOWNLOAD_DIR=. Its quoted value is unescaped and resolved against the
 * home folder. desktop_downloads_dir reads that file from the config folder and falls back to
 * home/Downloads.
 */
#include "base/downloads_place.hpp"

#include <string>

#include "kov/engines/whole_file.hpp"

namespace kov::engines {
namespace {

namespace fs = std::filesystem;

// The value between the double quotes with its backslash escapes undone; none when unquoted.
std::optional<std::string> quoted_value(std::string_view text) {
  // Reads from the opening quote to the next unescaped quote and ignores anything after it. The
  // text "a\"b" gives a"b.
  if (text.size() < 2 || text.front() != '"') return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return value;
    // A backslash as the last character is kept as itself. The missing closing quote then gives
    // none.
    if (c == '\\' && i + 1 < text.size()) {
      value += text[++i];
    } else {
      value += c;
    }
  }
  return std::nullopt;
}

// A trailing '\r' is trimmed too, so a file with CRLF line ends still matches.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<fs::path> user_dirs_download_dir(std::string_view user_dirs, const fs::path& home) {
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
  constexpr std::string_view kHome = "$HOME";
  std::optional<fs::path> found;
  while (!user_dirs.empty()) {
    const std::size_t end = user_dirs.find('\n');
    const std::string_view line = trim_blanks(user_dirs.substr(0, end));
    // `found` is overwritten by each usable line, so the last match wins.
    user_dirs.remove_prefix(end == std::string_view::npos ? user_dirs.size() : end + 1);
    if (!line.starts_with(kKey)) continue;
    const auto value = quoted_value(trim_blanks(line.substr(kKey.size())));
    if (!value) continue;
    if (*value == kHome) {
      found = home;
    } else if (value->starts_with("$HOME/")) {
      // "$HOME/Dl" gives home/Dl, while "$HOME/" leaves rest empty and gives the home itself.
      const std::string rest = value->substr(kHome.size() + 1);
      found = rest.empty() ? home : home / rest;
    } else if (value->starts_with('/')) {
      // Relative values and values naming other variables are skipped, and any earlier match is
      // kept.
      found = fs::path(*value);
    }
  }
  return found;
}

fs::path desktop_downloads_dir(const std::optional<fs::path>& home, const std::optional<fs::path>& config_folder) {
  // A relative folder as before: without a home nothing else can be named.
  if (!home || home->empty()) return fs::path("Downloads");
  fs::path config = *home / ".config";
  if (config_folder) config = *config_folder;
  if (const auto text = read_whole_file(config / "user-dirs.dirs")) {
    if (auto named = user_dirs_download_dir(*text, *home)) return *named;
  }
  return *home / "Downloads";
}

}  // namespace kov::engines
