#pragma once
// Where external tools are looked for: an ordered list of folders, searched afresh on every lookup
// so that a tool installed or copied in while the program runs is found next time.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kov/engines/user_places.hpp"

namespace kov::engines {

struct ToolDirs {
  // Search order. Entries stay as formed: duplicates, empty (the current folder) and relative
  // entries are kept, and none need exist.
  std::vector<std::filesystem::path> dirs;
  // The per-user folder tools are installed into on demand; when present it is also in `dirs`.
  std::optional<std::filesystem::path> install_dir;
};

// KOV_TOOLS_DIR, <program folder>/tools, <program folder>, the install folder, then PATH, from the
// places of an environment (kov/engines/user_places.hpp).
ToolDirs tool_dirs(const UserPlaces& places);

// A search path split on ":"; an empty entry (also an empty value) is the current folder.
std::vector<std::filesystem::path> split_search_path(std::string_view value);

// The first regular file named `tool` with an execute bit, following links; none when absent.
std::optional<std::filesystem::path> find_tool(const ToolDirs& dirs, std::string_view tool);

// The first folder entry of `dirs` holding the PDFium library (the folder, not the file).
std::optional<std::filesystem::path> find_pdfium(const ToolDirs& dirs);

// The shared-library file name for a base name: "pdfium" gives "libpdfium.so".
std::string pdfium_library_name(std::string_view base);

}  // namespace kov::engines
