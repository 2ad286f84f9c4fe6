#pragma once
// Where the user's download folder is, as the desktop names it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kov::engines {

// The download folder named in the text of a user-dirs.dirs file: the last XDG_DOWNLOAD_DIR line
// whose quoted value is "$HOME", "$HOME/..." (joined to `home`) or an absolute path; shell
// escapes (a backslash before a character) are undone. None when no line names one.
std::optional<std::filesystem::path> user_dirs_download_dir(std::string_view user_dirs,
                                                            const std::filesystem::path& home);

// The download folder for a home folder: XDG_DOWNLOAD_DIR from the user-dirs.dirs of
// `config_folder` (the places' desktop configuration folder; else home/.config), else
// home/Downloads; the relative "Downloads" when the home is unknown or empty.
std::filesystem::path desktop_downloads_dir(const std::optional<std::filesystem::path>& home,
                                            const std::optional<std::filesystem::path>& config_folder);

}  // namespace kov::engines
