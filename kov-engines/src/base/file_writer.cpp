/*
 * Opens files for writing through POSIX calls and owns their descriptors through UniqueFd. The
 * openers differ in whether an existing entry is truncated or refused, whether a link is followed,
 * and whether the mode is 0666 or 0600. Each reports errno as a std::error_code. A file from
 * create_unnamed_in is written and synced first, then named by link_into. write loops until every
 * byte is written, and sync flushes to disk.
 */
#include "base/file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kov/engines/engine_error.hpp"

namespace kov::engines {

[[nodiscard]] std::expected<FileWriter, std::error_code> FileWriter::create(const std::filesystem::path& path) {
  // The process umask narrows 0666.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno_code(errno));
  return FileWriter(fd);
}

std::expected<FileWriter, std::error_code> FileWriter::create_new_in(int folder_fd, const std::string& name) {
  // O_EXCL with O_CREAT fails on any existing entry, a link included.
  const int fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno_code(errno));
  return FileWriter(fd);
}

std::expected<FileWriter, std::error_code> FileWriter::create_private(const std::filesystem::path& path,
                                                                      Existing existing) {
  // With AT_FDCWD, a relative path resolves from the current folder, as with open.
  return create_private_in(AT_FDCWD, path.native(), existing);
}

std::expected<FileWriter, std::error_code> FileWriter::create_private_in(int folder_fd, const std::string& name,
                                                                         Existing existing) {
  // Replace truncates a file already there, and that file keeps its old mode; 0600 applies only to
  // a newly created file. With O_NOFOLLOW, a link fails in either case.
  const int replace_or_fail = existing == Existing::Replace ? O_TRUNC : O_EXCL;
  const int fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | replace_or_fail | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_code(errno));
  return FileWriter(fd);
}

std::expected<FileWriter, std::error_code> FileWriter::create_unnamed_in(int folder_fd) {
  // The file has no name and disappears with its last descriptor unless link_into names it.
  const int fd = ::openat(folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_code(errno));
  return FileWriter(fd);
}

std::expected<void, std::error_code> FileWriter::link_into(int folder_fd, const std::string& name) const {
  // Linking a descriptor itself (AT_EMPTY_PATH) needs a privilege; its /proc entry does not.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  // AT_SYMLINK_FOLLOW links the file the /proc entry points to, not the entry itself.
  if (::linkat(AT_FDCWD, self.c_str(), folder_fd, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return std::unexpected(errno_code(errno));
  return {};
}

std::expected<FileWriter, std::error_code> FileWriter::rewrite(int fd) {
  // Duplicates the descriptor, so the caller's own descriptor stays open. Both share one file
  // offset, so the seek below moves the caller's too.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return std::unexpected(errno_code(errno));
  FileWriter writer(own);
  // If truncation or seeking fails, `writer` goes out of scope and closes only the duplicate.
  if (::ftruncate(own, 0) != 0 || ::lseek(own, 0, SEEK_SET) != 0) return std::unexpected(errno_code(errno));
  return writer;
}

[[nodiscard]] std::expected<void, std::error_code> FileWriter::write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    // A short write leaves `done` below the size, and the loop writes the rest. EINTR retries the
    // same piece.
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_code(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

[[nodiscard]] std::expected<void, std::error_code> FileWriter::sync() {
  if (::fsync(fd_.get()) != 0) return std::unexpected(errno_code(errno));
  return {};
}

}  // namespace kov::engines
