#pragma once
// The editor's scratch folder, "kov-editor-{pid}" in the shared temporary folder, where video
// frames and previews are written before the page gets their bytes. Another local user could
// create that name first or plant a link in it, so a folder is used only when it is a real folder
// (not a link) owned by this user with no access for anyone else; otherwise the process makes a
// folder of its own whose name nobody can guess, "kov-editor-{pid}-XXXXXX", and finds it again by
// the process mark inside. Files are always created fresh, never through an existing entry.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kov/engines/engine_error.hpp"

namespace kov::app {

// The folder for this process in the temporary folder `scratch_root` (the places table's,
// kov/engines/user_places.hpp: $TMPDIR, else /tmp), created when missing. Failed with the system's
// text when no usable folder can be made.
[[nodiscard]] std::expected<std::filesystem::path, engines::EngineError> editor_scratch_folder(
    const std::filesystem::path& scratch_root);

// At the program's normal end: removes this process's scratch folder in `scratch_root` with
// everything in it, when it has one. Folders of other runs and of other users are left alone.
void remove_editor_scratch_folder(const std::filesystem::path& scratch_root);

// A path for `file_name` in the scratch folder with a new empty file of this user's there: an
// older entry of that name (a file or a link) is removed first.
[[nodiscard]] std::expected<std::filesystem::path, engines::EngineError> editor_temp_path(
    const std::filesystem::path& scratch_root, std::string_view file_name);

// A new empty file "STEM.EXT" in the scratch folder, or "STEM-1.EXT", "STEM-2.EXT"... when the
// name is taken, so overlapping callers never share one file.
[[nodiscard]] std::expected<std::filesystem::path, engines::EngineError> new_editor_temp_file(
    const std::filesystem::path& scratch_root, std::string_view stem, std::string_view ext);

// The pieces above with the folder given, for tests.
[[nodiscard]] std::expected<std::filesystem::path, engines::EngineError> fresh_file_in(
    const std::filesystem::path& folder, std::string_view file_name);
[[nodiscard]] std::expected<std::filesystem::path, engines::EngineError> new_file_in(
    const std::filesystem::path& folder, std::string_view stem, std::string_view ext);

}  // namespace kov::app
