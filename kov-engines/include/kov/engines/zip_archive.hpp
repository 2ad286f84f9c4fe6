#pragma once
// The Zip action: every input of one drop, files and folder trees, packed into one archive beside
// the first input (or in the Downloads folder when that folder cannot be written), written under
// a temporary name and published under a free one.

#include <expected>
#include <filesystem>
#include <span>

#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::engines {

// Errors: Message "Nothing to zip", Unreadable (an input that does not exist), Failed, Cancelled;
// no archive survives a failure. Progress: done / count * 0.95 after each input, then 1.0.
[[nodiscard]] std::expected<FileOutcome, EngineError> zip_inputs(const EngineEnv& env,
                                                                 std::span<const std::filesystem::path> inputs,
                                                                 const CancelFlag& cancel, const ProgressFn& progress);

}  // namespace kov::engines
