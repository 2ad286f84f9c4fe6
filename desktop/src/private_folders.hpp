#pragma once
// Folders this layer makes in the user's home (the runtime fallback, the base folders the
// deep-link registration writes into): the base directory specification asks that a missing one
// be made 0700, whatever the umask.

#include <filesystem>
#include <optional>

namespace kov::desktop {

struct FolderNotMade {
  std::filesystem::path folder;  // the first part of the path that could not be made
  int error;                     // errno
};

// mkdir -p where every folder made is 0700; folders that exist are left as they are.
std::optional<FolderNotMade> make_private_folders(const std::filesystem::path& folder);

}  // namespace kov::desktop
