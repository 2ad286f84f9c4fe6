#include "output/output_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "kov/core/try.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/unique_fd.hpp"
#include "kov/engines/whole_file.hpp"

namespace kov::engines {

std::string OutputTarget::tool_path_arg() const {
  if (fd_ >= 0) return std::string(kHandedFilePath);
  std::error_code ec;
  const std::filesystem::path whole = std::filesystem::absolute(path_, ec);
  if (!ec) return whole.native();
  return "./" + path_.native();
}

std::expected<FileWriter, std::error_code> OutputTarget::rewrite() const {
  if (fd_ >= 0) return FileWriter::rewrite(fd_);
  return FileWriter::create(path_);
}

std::expected<void, std::error_code> OutputTarget::write_whole(std::string_view bytes) const {
  auto file = KOV_TRY(rewrite());
  KOV_TRY(file.write(bytes));
  return file.close();
}

std::expected<std::uint64_t, std::error_code> OutputTarget::size() const {
  struct stat st {};
  const int rc = fd_ >= 0 ? ::fstat(fd_, &st) : ::stat(path_.c_str(), &st);
  if (rc != 0) return std::unexpected(errno_code(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::string, std::error_code> OutputTarget::read_whole() const {
  if (fd_ < 0) return read_whole_file(path_);
  std::string bytes(KOV_TRY(size()), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_code(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

std::expected<void, std::error_code> OutputTarget::copy_from(const std::filesystem::path& source) const {
  const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.is_open()) return std::unexpected(errno_code(errno));
  auto out = rewrite();
  if (!out) return std::unexpected(out.error());
  std::array<char, 1 << 16> buffer{};
  std::expected<void, std::error_code> copied;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copied = std::unexpected(errno_code(errno));
      break;
    }
    if (n == 0) break;
    copied = out->write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    if (!copied) break;
  }
  if (!copied) return copied;
  return out->close();
}

}  // namespace kov::engines
