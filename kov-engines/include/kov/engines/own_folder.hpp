#pragma once
// The folders of the program's own files in the user's home (the log's folder, the data folder) and
// the entries in them. A folder above them may be open to another user, who could then put a folder
// of theirs, or links, where ours should be. So each such folder is opened once and checked to be
// this user's, and everything in it is reached through that descriptor, never through a final link.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "kov/engines/unique_fd.hpp"

namespace kov::engines {

enum class MissingFolder : bool { Make, Fail };

// mkdir -p where every folder made is private to the user (mode 0700), whichever of the program's
// folders is made first; folders that exist are left as they are. The first error but EEXIST.
[[nodiscard]] std::expected<void, std::error_code> make_private_folders(const std::filesystem::path& folder);

// Opens `folder` (made private with its missing parents when `missing` says so). It must be a folder of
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

// Why a file of the program's own was not read or written: the entry at fault (the folder, or the
// file in it) and the error the calls above give for it.
struct OwnFileError {
  std::filesystem::path path;
  std::error_code error;
  // For a log line: "PATH is a link", "PATH is not this user's own", "PATH: No space left on device".
  [[nodiscard]] std::string text() const;
};

// The whole file `name` in the folder `folder` (open_own_folder's, never made here) when it is a
// regular file of this user's of at most `max_bytes` bytes: never read through a link nor waiting
// on a FIFO. None when the folder or the file is missing; anything else there is an error (a file
// too long: EFBIG, "is too large").
[[nodiscard]] std::expected<std::optional<std::string>, OwnFileError> read_own_file(const std::filesystem::path& folder,
                                                                                    const std::string& name,
                                                                                    std::uint64_t max_bytes);

// Writes `bytes` as the file `name` in the folder `folder` (open_own_folder's, made when missing):
// into a private temporary beside it that only this writer can name (another instance saving the
// same record at the same moment has its own), on disk, then renamed over the name. So a reader
// sees the old or the new bytes, never fewer; whatever stood there (a link, a FIFO, another
// user's file) is replaced, never written through; and a failure leaves the file as it was and no
// temporary.
[[nodiscard]] std::expected<void, OwnFileError> replace_own_file(const std::filesystem::path& folder,
                                                                 const std::string& name, std::string_view bytes);

// Removes what writers of `name` (replace_own_file) left in the folder `folder` when they were
// killed between naming their temporary and renaming it over `name`: every regular file of this
// user's named ".NAME." and 16 lower-case hex digits, only by its name (a link of that name, or
// anything else, stays). A temporary that another writer is naming at this very moment goes too:
// that save then fails and says so. The number removed (none when the folder is missing); else
// the folder's error, or the first entry that could not be removed (the others are still tried).
[[nodiscard]] std::expected<int, OwnFileError> remove_own_temporaries(const std::filesystem::path& folder,
                                                                      const std::string& name);

}  // namespace kov::engines
