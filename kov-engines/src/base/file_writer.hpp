#pragma once
// A file written front to back in pieces: created or truncated, every byte of each piece written,
// and a delayed write error (a full disk on some file systems) reported when it is closed.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "kov/engines/unique_fd.hpp"

namespace kov::engines {

class FileWriter {
 public:
  // Opens the path, creating or truncating what stands there: only for a folder nobody else can
  // write into (a work folder of ours), since a link under the name would be followed.
  [[nodiscard]] static std::expected<FileWriter, std::error_code> create(const std::filesystem::path& path);
  // A new file `name` in the folder open as `folder_fd`; fails when anything, a link included,
  // already stands under that name.
  [[nodiscard]] static std::expected<FileWriter, std::error_code> create_new_in(int folder_fd, const std::string& name);
  // A file only its owner can read (mode 0600), never opened through a link. Existing::Fail: fails
  // when anything, a link included, already stands under the path; Existing::Replace: a file
  // already there is emptied and written anew (a link there still fails).
  enum class Existing : bool { Fail, Replace };
  [[nodiscard]] static std::expected<FileWriter, std::error_code> create_private(const std::filesystem::path& path,
                                                                                 Existing existing);
  // The same for the file `name` in the folder open as `folder_fd`.
  [[nodiscard]] static std::expected<FileWriter, std::error_code> create_private_in(int folder_fd,
                                                                                    const std::string& name,
                                                                                    Existing existing);
  // A private file (mode 0600) in the folder open as `folder_fd` that has no name yet, so nobody
  // can open, replace or remove it (O_TMPFILE); named later with link_into. Fails where the file
  // system has no such files.
  [[nodiscard]] static std::expected<FileWriter, std::error_code> create_unnamed_in(int folder_fd);
  // Writes an open file of ours again from its start: a descriptor of its own onto the same file,
  // whose old contents are dropped. Reading and seeking work on it too.
  [[nodiscard]] static std::expected<FileWriter, std::error_code> rewrite(int fd);

  // The file while it is open: for what else is set through it (its mode, say).
  int fd() const { return fd_.get(); }
  [[nodiscard]] std::expected<void, std::error_code> write(std::string_view bytes);
  // Everything written so far on disk: before a file is renamed into place, so a crash never
  // leaves it empty there.
  [[nodiscard]] std::expected<void, std::error_code> sync();
  // Gives the file from create_unnamed_in the name `name` in the folder open as `folder_fd`; fails
  // (EEXIST) when anything stands there.
  [[nodiscard]] std::expected<void, std::error_code> link_into(int folder_fd, const std::string& name) const;
  // A file that close() did not close is closed when the writer goes, ignoring its error.
  [[nodiscard]] std::expected<void, std::error_code> close() { return fd_.close(); }
  // Hands the descriptor over to the caller.
  UniqueFd release() { return std::move(fd_); }

 private:
  explicit FileWriter(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

}  // namespace kov::engines
