#include "kov/engines/job_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kov {

std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::error_code(err, std::system_category()));
    }
    done += static_cast<std::size_t>(n);
  }
  // A delayed write error (full disk on some file systems) shows up only here.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

}  // namespace kov
