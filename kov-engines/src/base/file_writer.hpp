#pragma once
// A file written front to back in pieces: created or truncated, every byte of each piece written,
// and a delayed write error (a full disk on some file systems) reported when it is closed.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kov::engines {

class FileWriter {
 public:
  [[nodiscard]] static std::expected<FileWriter, std::error_code> create(const std::filesystem::path& path);
  FileWriter(FileWriter&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileWriter& operator=(FileWriter&&) = delete;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter();  // closes a file that close() did not, ignoring its error

  [[nodiscard]] std::expected<void, std::error_code> write(std::string_view bytes);
  [[nodiscard]] std::expected<void, std::error_code> close();

 private:
  explicit FileWriter(int fd) : fd_(fd) {}
  int fd_;
};

// Creates or truncates `to` and writes every byte of `from` into it, with the system's own error
// when that fails: std::filesystem::copy_file reports a disk that fills up midway as an I/O error.
[[nodiscard]] std::expected<void, std::error_code> copy_file_contents(const std::filesystem::path& from,
                                                                      const std::filesystem::path& to);

}  // namespace kov::engines
