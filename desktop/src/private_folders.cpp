#include "private_folders.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace kov::desktop {

std::optional<FolderNotMade> make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return FolderNotMade{partial, errno};
  }
  return std::nullopt;
}

}  // namespace kov::desktop
