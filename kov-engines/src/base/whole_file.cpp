#include "kov/engines/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/file_writer.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/unique_fd.hpp"

namespace kov::engines {

namespace {

constexpr std::uint64_t kWholeFile = std::numeric_limits<std::uint64_t>::max();

// The file `name` in the folder `folder_fd` (AT_FDCWD: `name` is a path), read as `how` says.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file_at(int folder_fd, const char* name,
                                                                             const WholeFileRead& how) {
  // A FIFO under the name must not hold the reader up: it is opened without waiting for a writer
  // and then refused for what it is. A regular file reads the same either way.
  const int flags = O_RDONLY | O_CLOEXEC | (how.follow_links ? 0 : O_NOFOLLOW) | (how.regular_only ? O_NONBLOCK : 0);
  const UniqueFd fd(::openat(folder_fd, name, flags));
  if (!fd.is_open()) return std::unexpected(errno_code(errno));
  // The bytes still to read: for the end of a regular file, what it held past that point when opened.
  std::uint64_t left = kWholeFile;
  if (how.regular_only || how.own_only || how.last_bytes != kWholeFile || how.max_bytes != kWholeFile) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_code(errno));
    if (how.own_only && st.st_uid != ::geteuid()) return std::unexpected(errno_code(EPERM));
    if (!S_ISREG(st.st_mode)) {
      if (how.regular_only) return std::unexpected(errno_code(EINVAL));
    } else if (static_cast<std::uint64_t>(st.st_size) > how.max_bytes) {
      return std::unexpected(errno_code(EFBIG));
    } else if (how.last_bytes != kWholeFile) {
      const auto size = static_cast<std::uint64_t>(st.st_size);
      const std::uint64_t from = size > how.last_bytes ? size - how.last_bytes : 0;
      if (from > 0 && ::lseek(fd.get(), static_cast<off_t>(from), SEEK_SET) < 0)
        return std::unexpected(errno_code(errno));
      left = size - from;
    }
  }
  std::string bytes;
  char buf[64 * 1024];
  while (left > 0) {
    const ssize_t n = ::read(fd.get(), buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, left)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_code(errno));
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    left -= static_cast<std::uint64_t>(n);
    // What is no regular file (or one that grew since) is measured as it is read.
    if (bytes.size() > how.max_bytes) return std::unexpected(errno_code(EFBIG));
  }
  // The end of what is not a regular file is known only once it has all been read.
  if (bytes.size() > how.last_bytes) bytes.erase(0, bytes.size() - how.last_bytes);
  return bytes;
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                                          const WholeFileRead& how) {
  return read_whole_file_at(AT_FDCWD, path.c_str(), how);
}

[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file_in(int folder_fd, const std::string& name,
                                                                             const WholeFileRead& how) {
  return read_whole_file_at(folder_fd, name.c_str(), how);
}

[[nodiscard]] std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path,
                                                                    std::string_view bytes) {
  auto file = KOV_TRY(FileWriter::create(path));
  KOV_TRY(file.write(bytes));
  return file.close();
}

[[nodiscard]] std::expected<void, std::error_code> write_private_file(const std::filesystem::path& path,
                                                                      std::string_view bytes,
                                                                      const PrivateFileWrite& how) {
  return write_private_file_in(AT_FDCWD, path.native(), bytes, how);
}

[[nodiscard]] std::expected<void, std::error_code> write_private_file_in(int folder_fd, const std::string& name,
                                                                         std::string_view bytes,
                                                                         const PrivateFileWrite& how) {
  auto file = KOV_TRY(FileWriter::create_private_in(
      folder_fd, name, how.replace ? FileWriter::Existing::Replace : FileWriter::Existing::Fail));
  KOV_TRY(file.write(bytes));
  if (how.sync) {
    KOV_TRY(file.sync());
  }
  return file.close();
}

}  // namespace kov::engines
