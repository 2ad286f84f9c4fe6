#pragma once
// Reading and writing a whole file in one call.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace kov::engines {

// How read_whole_file opens and reads; the defaults read any file whole, following links.
struct WholeFileRead {
  // False: a link under the path fails (ELOOP), for a file of ours that someone could replace.
  bool follow_links = true;
  // True: anything but a regular file fails (EINVAL), a folder or a device included; a FIFO fails
  // at once instead of waiting for a writer.
  bool regular_only = false;
  // True: a file of another user's fails (EPERM), for a file of ours in a folder of ours.
  bool own_only = false;
  // Only the file's last `last_bytes` bytes when it is longer, as it stood when opened: the end of
  // a log, or a small record whose larger stand-in is not worth reading.
  std::uint64_t last_bytes = std::numeric_limits<std::uint64_t>::max();
  // A file longer than this fails (EFBIG) without being read: a record that cannot be one.
  std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max();
};

// Every byte of the file (or its end, as `how` says); the system's error when it cannot be opened
// or read (a folder included).
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                                          const WholeFileRead& how = {});
// The same for the file `name` in the folder open as `folder_fd` (kov/engines/own_folder.hpp).
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file_in(int folder_fd, const std::string& name,
                                                                             const WholeFileRead& how = {});

// Creates the file, or truncates it when it exists, and writes every byte. On error a partly
// written file may remain; callers turn the error into Failed with failed_from.
[[nodiscard]] std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path,
                                                                    std::string_view bytes);

// How write_private_file treats the path.
struct PrivateFileWrite {
  // True: a file already under the path is emptied and written anew. False: the write fails when
  // anything already stands there (a leftover is for the caller to remove first).
  bool replace = false;
  // True: on disk before it is closed, for a file renamed into place afterwards, so that a crash
  // never leaves an empty file under the final name.
  bool sync = false;
};

// Writes every byte into a file only its owner can read (mode 0600), never through a link, and
// reports a write error the closing shows. On error a partly written file may remain.
[[nodiscard]] std::expected<void, std::error_code> write_private_file(const std::filesystem::path& path,
                                                                      std::string_view bytes,
                                                                      const PrivateFileWrite& how = {});
// The same for the file `name` in the folder open as `folder_fd`.
[[nodiscard]] std::expected<void, std::error_code> write_private_file_in(int folder_fd, const std::string& name,
                                                                         std::string_view bytes,
                                                                         const PrivateFileWrite& how = {});

}  // namespace kov::engines
