#pragma once
// Writing a zip archive (minizip) with the fixed entry settings of the Zip action: Deflate level 6
// for files, stored folder entries, every date 1980-01-01 00:00, "version made by" 4.5 on MS-DOS,
// Unix modes 0100644 / 040755 in the external attributes, the UTF-8 flag only for names with a
// byte of 0x80 or above, and no Zip64 (an entry past 4 GiB - 1 fails).

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "base/file_writer.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/unique_fd.hpp"

namespace kov::engines {

// The settings every entry of an archive gets.
struct ZipEntryOptions {
  int level = 6;                              // Deflate level for files
  std::uint32_t dos_date_time = 0x0021'0000;  // 1980-01-01 00:00:00 (date << 16 | time)
  std::uint16_t version_made_by = 45;         // 4.5, host 0 (MS-DOS)
  std::uint32_t file_attributes = 0100644u << 16;
  std::uint32_t folder_attributes = (040755u << 16) | 0x10u;
};

inline constexpr std::uint64_t kZipEntryLimit = 0xFFFF'FFFFull;

// The writer's own text for an entry that grows past the limit without Zip64.
inline constexpr std::string_view kLargeFileText = "Large file option has not been set";

// A writer error code as an engine error: Failed with the writer's text (the system's text for
// an I/O error, taken from `sys_errno`).
EngineError zip_error_text(int code, int sys_errno = 0);

class ZipWriter {
 public:
  // Opens an existing file (truncated; a link is not followed) and starts an archive in it.
  [[nodiscard]] static std::expected<ZipWriter, EngineError> open(const std::filesystem::path& archive);
  // Starts an archive in an open, empty file (which must allow reading and seeking too).
  [[nodiscard]] static std::expected<ZipWriter, EngineError> open(FileWriter file);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  [[nodiscard]] std::expected<void, EngineError> add_folder(std::string_view name, const ZipEntryOptions& options);

  // Streams everything `fd` yields into a file entry.
  [[nodiscard]] std::expected<void, EngineError> add_file(std::string_view name, int fd,
                                                          const ZipEntryOptions& options);

  // A file entry holding `bytes` (at most kZipEntryLimit of them).
  [[nodiscard]] std::expected<void, EngineError> add_bytes(std::string_view name, std::string_view bytes,
                                                           const ZipEntryOptions& options);

  // Writes the central directory and closes the file.
  [[nodiscard]] std::expected<void, EngineError> finish();

  // The archive file's own identity, so that a walk never packs the archive into itself.
  bool is_archive_file(dev_t dev, ino_t ino) const;

  struct Impl;

 private:
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  // Takes over `fd`, which is closed when the writer ends.
  static std::expected<ZipWriter, EngineError> start(UniqueFd fd);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kov::engines
