#pragma once
// The folders of the program's own files in the user's home (the log's folder, the data folder) and
// the entries in them. A folder above them may be open to another user, who could then put a folder
// of theirs, or links, where ours should be. So each such folder is opened once and checked to be
// this user's, and everything in it is reached through that descriptor, never through a final link.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "kov/engines/unique_fd.hpp"

namespace kov::engines {

enum class MissingFolder : bool { Make, Fail };

// Opens `folder` (made with its missing parents when `missing` says so). It must be a folder of
// this user's; a link in its place counts only when the link is this user's too (one the user made,
// never one planted by someone else), and then leads to a folder of this user's. Errors: EPERM for
// another user's folder or link, ENOTDIR for anything but a folder, else the system's error.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_own_folder(const std::filesystem::path& folder,
                                                                       MissingFolder missing = MissingFolder::Make);

// The folder `name` in the folder open as `parent_fd`, never reached through a link, when it is
// this user's. Errors as open_own_folder's.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_own_subfolder(int parent_fd, const std::string& name);

// The same, made when missing, and closed to everyone else (its mode set through its descriptor).
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_private_subfolder(int parent_fd, const std::string& name);

// The file `name` in the folder open as `folder_fd`, open for appending and created (mode 0600) when
// missing; never through a link, never waiting on a FIFO: only a regular file of this user's.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_own_file_to_append(int folder_fd, const std::string& name);

}  // namespace kov::engines
