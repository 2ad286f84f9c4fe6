#pragma once
// Packing one input of the Zip action: unique top-level names and the depth-first walk of a folder.

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "codecs/zip_writer.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::engines {

// A top-level entry name made unique among those used so far ("report 2.pdf", "notes 2",
// ".env 2", "photo.tar 2.gz"), and recorded as used.
std::string unique_top_level_name(std::string_view name, std::set<std::string>& used);

// The path of an input as the user means it, whose last component names it: trailing
// separators and "." components dropped ("Docs/" and "Docs/." are the folder Docs).
std::filesystem::path zip_input_path(const std::filesystem::path& path);

// Adds the file or folder at `path` (links followed) under `name`; a folder brings its entry
// "name/" and then its children sorted by name, depth first. A link back to a folder on the way
// down from `path` gets its entry but is not walked again; every other folder is packed in full,
// however often it is reached. The archive's own file is never packed.
[[nodiscard]] std::expected<void, EngineError> zip_add_path(ZipWriter& writer, const std::filesystem::path& path,
                                                            std::string_view name, const ZipEntryOptions& options,
                                                            const CancelFlag& cancel);

}  // namespace kov::engines
