#pragma once
// Folders this layer makes in the user's home (the runtime fallback, the base folders the
// deep-link registration writes into): a missing one is made 0700 whatever the umask, as XDG
// base folders are meant to be, so that no other user can read or plant anything in them.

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
