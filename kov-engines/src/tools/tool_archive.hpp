#pragma once
// Taking a tool out of its downloaded zip archive: the program file and its shared libraries are
// placed flat in the install folder, whatever folders the archive keeps them in.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kov/engines/engine_error.hpp"

namespace kov::engines {

// False for a name that holds a NUL, begins at a root or a drive ("/x", "\x", "C:x"), or climbs
// above the archive's top through ".." (a ".." that only undoes an earlier folder is fine).
// Both "/" and "\" separate folders.
bool is_safe_archive_path(std::string_view name);

// The last component of an entry name; none when it is empty, "." or "..".
std::optional<std::string_view> archive_entry_file_name(std::string_view name);

// Unicode lower-casing of UTF-8 text, one code point at a time.
std::string unicode_lower(std::string_view utf8);

// A shared library's file name, already lower-cased: "libz.so" or a versioned "libz.so.1.2".
bool is_library_file_name(std::string_view lower);

// Extracts the kept entries of the archive into install_dir: each is written to its lower-cased
// name followed by ".tmp" and then renamed; the program is stored as exactly `tool` with mode
// 0755, and only after every other kept entry has succeeded; libraries keep their own letter case
// and get mode 0644. Link entries, folders and unsafe names are skipped.
// Errors: Failed with the system's or the zip reader's text, or "{tool} missing from the download".
[[nodiscard]] std::expected<void, EngineError> extract_tool_archive(const std::filesystem::path& archive,
                                                                    std::string_view tool,
                                                                    const std::filesystem::path& install_dir);

}  // namespace kov::engines
