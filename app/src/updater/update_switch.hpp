#pragma once
// The updater's per-user files: its data folder, the "auto-update-off" marker that the tray's
// "auto-update" item creates and removes, and the log that the hand-over script appends to.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/log_line.hpp"

namespace kov::app {

// LOCALAPPDATA/KovConvert when LOCALAPPDATA is set (even empty), else HOME/.config/kov-convert
// when HOME is set, else none.
std::optional<std::filesystem::path> app_data_dir(const EnvLookup& getenv);

// True unless an entry named "auto-update-off" (of any kind, a link too) exists in the data folder;
// a failure to look counts as absent, and without a data folder of this user's (missing, or another
// user's in its place: kov/engines/own_folder.hpp) updating stays on.
bool auto_update_enabled(const EnvLookup& getenv);

// Off: creates the data folder and the empty marker file, never through a link (an entry already
// standing under the name, a link or a FIFO too, is left as it is: it switches updating off as
// well). On: deletes the marker file (never a folder of that name: that one keeps updating off).
// Only in a data folder of this user's. Why the marker could not be made or removed (no data
// folder, one of another user's, a read-only or full file system), for the caller to tell.
[[nodiscard]] std::expected<void, std::string> set_auto_update(bool on, const EnvLookup& getenv);

// "kovconvert.log" in the data folder; empty without a data folder.
std::filesystem::path installer_log_path(const EnvLookup& getenv);

}  // namespace kov::app
