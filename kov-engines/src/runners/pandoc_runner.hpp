#pragma once
// Running pandoc once, telling an input pandoc could not read apart from any other failure.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::engines {

// Whether pandoc's error output says the input itself could not be read (a damaged or truncated
// file, or one that is not what its extension claims).
bool pandoc_says_unreadable(std::string_view log);

// Runs pandoc with `args` in `working_dir`, where its filter puts the images of a PDF and which
// relative paths in a document resolve against. A failed start or a cancel comes back as run_tool
// gives it; a non-zero exit is Unreadable with the source's file name when pandoc_says_unreadable,
// else Failed with tool_failure_text. `source` only names the file in that error. `output_fd`,
// when not -1, is the open file the arguments name as pandoc's output (OutputTarget::handed_fd).
[[nodiscard]] std::expected<void, EngineError> run_pandoc(const std::filesystem::path& pandoc,
                                                          const std::vector<std::string>& args,
                                                          const std::filesystem::path& working_dir,
                                                          const std::filesystem::path& source, const CancelFlag& cancel,
                                                          int output_fd = -1);

}  // namespace kov::engines
