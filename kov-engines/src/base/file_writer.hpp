#pragma once
// A file written front to back in pieces: created or truncated, every byte of each piece written,
// and a delayed write error (a full disk on some file systems) reported when it is closed.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kov::engines {

class FileWriter {
 public:
  // Opens the path, creating or truncating what stands there: only for a folder nobody else can
  // write into (a work folder of ours), since a link under the name would be followed.
  [[nodiscard]] static std::expected<FileWriter, std::error_code> create(const std::filesystem::path& path);
  // A new file `name` in the folder open as `folder_fd`; fails when anything, a link included,
  // already stands under that name.
  [[nodiscard]] static std::expected<FileWriter, std::error_code> create_new_in(int folder_fd, const std::string& name);
  // Writes an open file of ours again from its start: a descriptor of its own onto the same file,
  // whose old contents are dropped. Reading and seeking work on it too.
  [[nodiscard]] static std::expected<FileWriter, std::error_code> rewrite(int fd);

  FileWriter(FileWriter&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileWriter& operator=(FileWriter&&) = delete;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();  // closes a file that close() did not, ignoring its error

  [[nodiscard]] std::expected<void, std::error_code> write(std::string_view bytes);
  [[nodiscard]] std::expected<void, std::error_code> close();
  // Hands the descriptor over to the caller, who closes it from now on.
  int release();

 private:
  explicit FileWriter(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace kov::engines
