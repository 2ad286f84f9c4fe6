#include "base/file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kov::engines {

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

[[nodiscard]] std::expected<FileWriter, std::error_code> FileWriter::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  return FileWriter(fd);
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

[[nodiscard]] std::expected<void, std::error_code> FileWriter::write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

[[nodiscard]] std::expected<void, std::error_code> FileWriter::close() {
  const int fd = fd_;
  fd_ = -1;
  // A delayed write error (full disk on some file systems) shows up only here.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

[[nodiscard]] std::expected<void, std::error_code> copy_file_contents(const std::filesystem::path& from,
                                                                      const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(last_error());
  const auto result = [&]() -> std::expected<void, std::error_code> {
    auto out = FileWriter::create(to);
    if (!out) return std::unexpected(out.error());
    std::vector<char> buffer(std::size_t{1} << 16);
    while (true) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(last_error());
      if (n == 0) break;
      if (auto written = out->write(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written) {
        return written;
      }
    }
    return out->close();
  }();
  ::close(in);
  return result;
}

}  // namespace kov::engines
