/*
 * Builds the ordered list of folders in which external tools and the pdfium shared library are
 * looked for, and searches that list. tool_dirs gathers, in order, the user's own tools folder,
 * the running program's "tools" subfolder and its folder, the install folder, then each PATH
 * entry. find_tool and find_pdfium walk the list front to back and stop at the first match, so an
 * earlier folder always wins over a later one.
 */
#include "kov/engines/tool_dirs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace kov::engines {

namespace {

// Reads the Linux /proc/self/exe link. Any read error, or a link with no parent, gives none, and
// tool_dirs then leaves out both program-relative folders.
std::optional<std::filesystem::path> program_folder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

// A regular file (after following links) that someone may execute.
bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool is_plain_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Splits at every colon and keeps empty pieces: "a::b" gives "a", "", "b", and "" gives one empty
// path. An empty path joined with a tool name stays a relative name, so an empty PATH entry makes
// find_tool test the working folder.
std::vector<std::filesystem::path> split_search_path(std::string_view value) {
  std::vector<std::filesystem::path> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = value.find(':', start);
    out.emplace_back(
        std::string(value.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start)));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

ToolDirs tool_dirs(const UserPlaces& places) {
  ToolDirs out;
  if (places.tools_dir) out.dirs.push_back(*places.tools_dir);
  if (auto folder = program_folder()) {
    out.dirs.push_back(*folder / "tools");
    out.dirs.push_back(*folder);
  }
  out.install_dir = places.tools_install_folder;
  // The install folder comes after the program's folders, so a tool shipped beside the program is
  // found before one installed later.
  if (out.install_dir) out.dirs.push_back(*out.install_dir);
  if (places.search_path) {
    for (auto& entry : split_search_path(*places.search_path)) out.dirs.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::filesystem::path> find_tool(const ToolDirs& dirs, std::string_view tool) {
  for (const auto& dir : dirs.dirs) {
    std::filesystem::path candidate = dir / std::filesystem::path(std::string(tool));
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_pdfium(const ToolDirs& dirs) {
  const std::string name = pdfium_library_name("pdfium");
  for (const auto& dir : dirs.dirs) {
    // Yields the folder holding the library, not the file. Any regular file counts here; unlike
    // find_tool, no execute bit is needed.
    if (is_plain_file(dir / name)) return dir;
  }
  return std::nullopt;
}

// For example "pdfium" becomes "libpdfium.so".
std::string pdfium_library_name(std::string_view base) { return "lib" + std::string(base) + ".so"; }

}  // namespace kov::engines
