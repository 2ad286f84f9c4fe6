#include "kov/engines/own_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <climits>
#include <optional>

#include "base/file_writer.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/whole_file.hpp"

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

// open_own_folder's folder when it exists.
std::expected<UniqueFd, std::error_code> open_existing_own_folder(const std::filesystem::path& folder) {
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

constexpr std::size_t kTemporaryRandomBytes = 8;

// A name beside `name` that no other writer can know beforehand: ".NAME." and 16 random hex digits.
std::expected<std::string, std::error_code> temporary_name(const std::string& name) {
  std::array<unsigned char, kTemporaryRandomBytes> random{};
  std::size_t filled = 0;
  while (filled < random.size()) {
    const ssize_t n = ::getrandom(random.data() + filled, random.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_code(errno));
    filled += static_cast<std::size_t>(n);
  }
  std::string text = "." + name + ".";
  for (const unsigned char byte : random) text += fmt::format("{:02x}", byte);
  return text;
}

// Whether `entry` has the form temporary_name gives `name`'s temporaries.
bool is_temporary_of(std::string_view entry, const std::string& name) {
  const std::string prefix = "." + name + ".";
  if (!entry.starts_with(prefix) || entry.size() != prefix.size() + 2 * kTemporaryRandomBytes) return false;
  for (const char c : entry.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Tries with a fresh name while something already stands under the one drawn (a planted entry).
constexpr int kNameAttempts = 8;

// `bytes`, on disk, in a new private file in the folder `dir` under a name of its own: first a file
// without a name (O_TMPFILE), which nothing can open or remove while it is written, named once
// whole; where the file system has none, a file created under a random name that must be new. Two
// writers of one record never share a temporary, and a crash while writing leaves nothing behind.
std::expected<std::string, std::error_code> write_temporary(int dir, const std::string& name, std::string_view bytes) {
  if (auto unnamed = FileWriter::create_unnamed_in(dir)) {
    KOV_TRY(unnamed->write(bytes));
    KOV_TRY(unnamed->sync());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      auto temporary = KOV_TRY(temporary_name(name));
      const auto linked = unnamed->link_into(dir, temporary);
      if (linked) {
        if (auto closed = unnamed->close(); !closed) {
          (void)::unlinkat(dir, temporary.c_str(), 0);
          return std::unexpected(closed.error());
        }
        return temporary;
      }
      // Without /proc, say, the named way below still works.
      if (linked.error() != std::errc::file_exists) break;
    }
  }
  std::error_code error = errno_code(EEXIST);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto temporary = KOV_TRY(temporary_name(name));
    const auto written = write_private_file_in(dir, temporary, bytes, {.sync = true});
    if (written) return temporary;
    error = written.error();
    if (error == std::errc::file_exists) continue;
    (void)::unlinkat(dir, temporary.c_str(), 0);
    break;
  }
  return std::unexpected(error);
}

}  // namespace

std::expected<void, std::error_code> make_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_code(errno));
  }
  return {};
}

std::expected<UniqueFd, std::error_code> open_own_folder(const std::filesystem::path& folder, MissingFolder missing) {
  // Made only when missing: the log opens its folder for every line.
  auto opened = open_existing_own_folder(folder);
  if (opened || missing == MissingFolder::Fail || opened.error() != std::errc::no_such_file_or_directory) return opened;
  if (auto made = make_private_folders(folder); !made) return std::unexpected(made.error());
  return open_existing_own_folder(folder);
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

std::string OwnFileError::text() const {
  const std::string shown = path.string();
  if (error == std::errc::operation_not_permitted) return shown + " is not this user's own";
  if (error == std::errc::too_many_symbolic_link_levels) return shown + " is a link";
  if (error == std::errc::invalid_argument) return shown + " is not a regular file";
  if (error == std::errc::not_a_directory) return shown + " is not a folder";
  if (error == std::errc::is_a_directory) return shown + " is a folder";
  if (error == std::errc::file_too_large) return shown + " is too large";
  return shown + ": " + error.message();
}

std::expected<std::optional<std::string>, OwnFileError> read_own_file(const std::filesystem::path& folder,
                                                                      const std::string& name,
                                                                      std::uint64_t max_bytes) {
  const auto dir = open_own_folder(folder, MissingFolder::Fail);
  if (!dir && dir.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  if (!dir) return std::unexpected(OwnFileError{folder, dir.error()});
  auto bytes = read_whole_file_in(
      dir->get(), name, {.follow_links = false, .regular_only = true, .own_only = true, .max_bytes = max_bytes});
  if (!bytes && bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  if (!bytes) return std::unexpected(OwnFileError{folder / name, bytes.error()});
  return std::move(*bytes);
}

std::expected<void, OwnFileError> replace_own_file(const std::filesystem::path& folder, const std::string& name,
                                                   std::string_view bytes) {
  const auto dir = open_own_folder(folder, MissingFolder::Make);
  if (!dir) return std::unexpected(OwnFileError{folder, dir.error()});
  const int fd = dir->get();
  const auto temporary = write_temporary(fd, name, bytes);
  if (!temporary) return std::unexpected(OwnFileError{folder / name, temporary.error()});
  if (::renameat(fd, temporary->c_str(), fd, name.c_str()) != 0) {
    const int error = errno;
    (void)::unlinkat(fd, temporary->c_str(), 0);
    return std::unexpected(OwnFileError{folder / name, errno_code(error)});
  }
  return {};
}

std::expected<int, OwnFileError> remove_own_temporaries(const std::filesystem::path& folder, const std::string& name) {
  const auto dir = open_own_folder(folder, MissingFolder::Fail);
  if (!dir && dir.error() == std::errc::no_such_file_or_directory) return 0;
  if (!dir) return std::unexpected(OwnFileError{folder, dir.error()});
  // The listing reads through a descriptor of its own; removals go through the checked one.
  const int listing_fd = ::openat(dir->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (listing == nullptr) {
    const int error = errno;
    if (listing_fd >= 0) ::close(listing_fd);
    return std::unexpected(OwnFileError{folder, errno_code(error)});
  }
  int removed = 0;
  std::optional<OwnFileError> first_error;
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temporary_of(entry->d_name, name)) continue;
    struct stat st {};
    if (::fstatat(dir->get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlinkat(dir->get(), entry->d_name, 0) == 0) {
      ++removed;
    } else if (errno != ENOENT && !first_error) {
      first_error = OwnFileError{folder / entry->d_name, errno_code(errno)};
    }
  }
  ::closedir(listing);
  if (first_error) return std::unexpected(*first_error);
  return removed;
}

}  // namespace kov::engines
