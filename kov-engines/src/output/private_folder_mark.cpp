#include "output/private_folder_mark.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "kov/engines/unique_fd.hpp"

namespace kov::engines {

std::optional<ProcessMark> read_private_folder_mark(const std::filesystem::path& folder) {
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.is_open()) return std::nullopt;
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return std::nullopt;
  const std::string name(kPrivateFolderMarkName);
  const UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_open()) return std::nullopt;
  std::array<char, 64> buf{};
  const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
  if (n <= 0) return std::nullopt;
  return parse_process_mark(std::string_view(buf.data(), static_cast<std::size_t>(n)));
}

}  // namespace kov::engines
