#pragma once
// Where an engine puts its result. The job's temporary output lies in the user's folder, where
// another local user may be able to swap its name for a link between our creating it and a
// writer opening it; so it is only ever reached through the descriptor we created it with: our own
// writers write through that descriptor, and a tool gets it as an inherited descriptor, named by
// "/dev/fd/3" (which names the open file, not a directory entry) or as its standard output.
// Intermediate files in one of our private work folders, which nobody else can enter, are still
// named by their paths.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file_writer.hpp"

namespace kov::engines {

// The path by which a child opens the file handed to it as its descriptor 3 (ToolRun::fd3).
inline constexpr std::string_view kHandedFilePath = "/dev/fd/3";

class OutputTarget {
 public:
  // A file in a folder that only this user can write into (a work folder, the editor's scratch
  // folder), named by its path. Implicit: intermediate files are the common case.
  OutputTarget(std::filesystem::path private_file) : path_(std::move(private_file)) {}
  // An open file of ours, read and write; the caller keeps it open for as long as the target is used.
  static OutputTarget open_file(int fd) { return OutputTarget(fd); }

  // For a tool that opens its output by the name it is given: that argument (kHandedFilePath for
  // an open file, else the path's own bytes, made absolute so no tool takes it for an option or a
  // protocol and a tool started in another folder finds it), and the descriptor to hand it as its
  // descriptor 3 (ToolRun::fd3; -1 for a path).
  std::string tool_path_arg() const;
  int handed_fd() const { return fd_; }
  // Our own writers: the file emptied and written from its start.
  [[nodiscard]] std::expected<FileWriter, std::error_code> rewrite() const;
  // The file's contents replaced by `bytes`.
  [[nodiscard]] std::expected<void, std::error_code> write_whole(std::string_view bytes) const;
  // Every byte of the file as it stands, read back to check what was written into it.
  [[nodiscard]] std::expected<std::string, std::error_code> read_whole() const;
  // The file's size in bytes as it stands.
  [[nodiscard]] std::expected<std::uint64_t, std::error_code> size() const;
  // The file's contents replaced by those of `source` (a file in a work folder), with the system's
  // own error when that fails (a disk that fills up midway says so).
  [[nodiscard]] std::expected<void, std::error_code> copy_from(const std::filesystem::path& source) const;

 private:
  explicit OutputTarget(int fd) : fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace kov::engines
