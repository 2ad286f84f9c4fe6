#include "output/private_folder_mark.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

namespace kov::engines {

std::optional<ProcessMark> read_private_folder_mark(const std::filesystem::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return std::nullopt;
  struct stat st {};
  std::optional<ProcessMark> mark;
  if (::fstat(dir, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
    const std::string name(kPrivateFolderMarkName);
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      std::array<char, 64> buf{};
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n > 0) mark = parse_process_mark(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      ::close(fd);
    }
  }
  ::close(dir);
  return mark;
}

}  // namespace kov::engines
