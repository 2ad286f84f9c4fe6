#pragma once
// The engines' one door for the desktop shell: one file and one action in, a published output
// (beside the source, or in Downloads when its folder cannot be written) or an error out.

#include <expected>
#include <filesystem>
#include <string_view>

#include "kov/core/action.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::engines {

// Checks the file (a known format by extension, a readable size above 0) and the action (the
// gate), picks the output folder, runs the engine for the action and the source's kind into a
// hidden temporary, drops a compression that gained nothing (AlreadyOptimized), publishes under
// the first free name and reports 1.0. Zip zips the one path. No partial output survives an
// error or a cancel, including a cancel that comes while the engine finishes.
[[nodiscard]] std::expected<FileOutcome, EngineError> convert_file(const EngineEnv& env,
                                                                   const std::filesystem::path& source,
                                                                   const core::Action& action, const CancelFlag& cancel,
                                                                   const ProgressFn& progress);

// The editor's composed image, written unchanged as the action's output of `source` in `format`
// ("cat With Background.png"), in the same output folder convert_file would use.
[[nodiscard]] std::expected<FileOutcome, EngineError> save_with_background(const EngineEnv& env,
                                                                           const std::filesystem::path& source,
                                                                           const core::Action& action,
                                                                           core::Format format, std::string_view image);

}  // namespace kov::engines
