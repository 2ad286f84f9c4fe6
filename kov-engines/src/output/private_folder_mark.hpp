#pragma once
// The mark a private folder in the temporary folder carries: the file kPrivateFolderMarkName
// (kov/engines/work_dir.hpp) inside it, holding the ProcessMark of the process that made (or
// took over) the folder.

#include <filesystem>
#include <optional>
#include <string_view>

#include "kov/engines/work_dir.hpp"
#include "output/process_mark.hpp"

namespace kov::engines {

// The folder's mark: none unless the folder is this user's, not a link, closed to everyone else,
// and holds a well-formed mark file (itself no link).
std::optional<ProcessMark> read_private_folder_mark(const std::filesystem::path& folder);

}  // namespace kov::engines
