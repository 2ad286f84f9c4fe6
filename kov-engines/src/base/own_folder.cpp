#include "kov/engines/own_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "kov/engines/engine_error.hpp"

namespace kov::engines {

namespace {

std::expected<struct stat, std::error_code> stat_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_code(errno));
  return st;
}

// A folder of this user's.
std::expected<UniqueFd, std::error_code> own_folder(UniqueFd dir) {
  if (!dir.is_open()) return std::unexpected(errno_code(errno));
  const auto st = stat_of(dir.get());
  if (!st) return std::unexpected(st.error());
  if (!S_ISDIR(st->st_mode)) return std::unexpected(errno_code(ENOTDIR));
  if (st->st_uid != ::geteuid()) return std::unexpected(errno_code(EPERM));
  return dir;
}

// Where the link open as `link_fd` (O_PATH) leads: its text, relative to the folder it stands in.
std::expected<std::filesystem::path, std::error_code> link_target(int link_fd, const std::filesystem::path& link) {
  char text[PATH_MAX];
  const ssize_t n = ::readlinkat(link_fd, "", text, sizeof text);
  if (n < 0) return std::unexpected(errno_code(errno));
  if (static_cast<std::size_t>(n) >= sizeof text) return std::unexpected(errno_code(ENAMETOOLONG));
  return link.parent_path() / std::string(text, static_cast<std::size_t>(n));
}

}  // namespace

std::expected<UniqueFd, std::error_code> open_own_folder(const std::filesystem::path& folder, MissingFolder missing) {
  if (missing == MissingFolder::Make) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // a failure shows in the open below
  }
  // The entry itself, whatever it is: a link is judged by its owner before it is followed.
  const UniqueFd entry(::open(folder.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry.is_open()) return std::unexpected(errno_code(errno));
  const auto st = stat_of(entry.get());
  if (!st) return std::unexpected(st.error());
  if (!S_ISLNK(st->st_mode))
    return own_folder(UniqueFd(::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (st->st_uid != ::geteuid()) return std::unexpected(errno_code(EPERM));
  const auto target = link_target(entry.get(), folder);
  if (!target) return std::unexpected(target.error());
  return own_folder(UniqueFd(::open(target->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

std::expected<UniqueFd, std::error_code> open_own_subfolder(int parent_fd, const std::string& name) {
  return own_folder(UniqueFd(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
}

std::expected<UniqueFd, std::error_code> open_private_subfolder(int parent_fd, const std::string& name) {
  if (::mkdirat(parent_fd, name.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_code(errno));
  auto dir = open_own_subfolder(parent_fd, name);
  if (!dir) return dir;
  const auto st = stat_of(dir->get());
  if (!st) return std::unexpected(st.error());
  if ((st->st_mode & 077) != 0 && ::fchmod(dir->get(), st->st_mode & 0700) != 0)
    return std::unexpected(errno_code(errno));
  return dir;
}

std::expected<UniqueFd, std::error_code> open_own_file_to_append(int folder_fd, const std::string& name) {
  UniqueFd fd(
      ::openat(folder_fd, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd.is_open()) return std::unexpected(errno_code(errno));
  const auto st = stat_of(fd.get());
  if (!st) return std::unexpected(st.error());
  if (!S_ISREG(st->st_mode)) return std::unexpected(errno_code(EINVAL));
  if (st->st_uid != ::geteuid()) return std::unexpected(errno_code(EPERM));
  return fd;  // O_NONBLOCK changes nothing for a regular file
}

}  // namespace kov::engines
