#pragma once
// The Zip action: every input of one drop, files and folder trees, packed into one archive beside
// the first input (or in the Downloads folder when that folder cannot be written), written under
// a temporary name and published under a free one.

#include <expected>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/zip_writer.hpp"

namespace kov {

// A top-level entry name made unique among those used so far ("report 2.pdf", "notes 2",
// ".env 2", "photo.tar 2.gz"), and recorded as used.
std::string unique_top_level_name(std::string_view name, std::set<std::string>& used);

// Adds the file or folder at `path` (links followed) under `name`; a folder brings its entry
// "name/" and then its children sorted by name, depth first. A folder reached again through a
// link gets its entry but is not walked twice; the archive's own file is never packed.
std::expected<void, EngineError> zip_add_path(ZipWriter& writer, const std::filesystem::path& path,
                                              std::string_view name, const ZipEntryOptions& options,
                                              const CancelFlag& cancel);

// Errors: Message "Nothing to zip", Unreadable (an input that does not exist), Failed, Cancelled;
// no archive survives a failure. Progress: done / count * 0.95 after each input, then 1.0.
std::expected<FileOutcome, EngineError> zip_inputs(const EngineEnv& env, std::span<const std::filesystem::path> inputs,
                                                   const CancelFlag& cancel, const ProgressFn& progress);

}  // namespace kov
