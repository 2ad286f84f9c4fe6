#pragma once
// On-demand installation of pandoc and typst: when the tool folders do not hold one of them, its
// archive is fetched through the tools manifest, verified and extracted into the install folder.
// Every other tool must already be present.

#include <expected>
#include <filesystem>
#include <string_view>

#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/tool_dirs.hpp"

namespace kov::engines {

// The tool's program path: found in the tool folders, or installed now. Installations of the
// process run one at a time; a thread that waited re-checks the install folder first.
// Errors: NotFound (not installable, or no install folder), Failed "couldn't download {} ({})",
// Cancelled.
[[nodiscard]] std::expected<std::filesystem::path, EngineError> ensure_tool(const ToolDirs& dirs, std::string_view tool,
                                                                            const CancelFlag& cancel);

// Manifest, then "<install_dir>/<tool>.zip" through the verified download, then extraction; the
// archive is removed afterwards whatever happened. Errors: Failed with the underlying text (or
// "{} is not in the manifest"), Cancelled.
[[nodiscard]] std::expected<void, EngineError> install_tool_from_manifest(std::string_view manifest_url,
                                                                          std::string_view tool,
                                                                          const std::filesystem::path& install_dir,
                                                                          const CancelFlag& cancel);

}  // namespace kov::engines
