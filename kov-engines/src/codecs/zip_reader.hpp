#pragma once
// Reading a zip archive entry by entry in its own order (minizip).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "codecs/codec_error.hpp"

namespace kov::engines {

struct ZipEntryInfo {
  std::string name;  // the stored bytes, exactly
  std::uint16_t version_made_by = 0;
  std::uint32_t external_attr = 0;

  // A symbolic link stored by a Unix-like host (mode bits in the upper half of the attributes).
  bool is_link() const;
};

class ZipReader {
 public:
  // Fails with Io when the file cannot be opened, else with the reader's error.
  [[nodiscard]] static std::expected<ZipReader, CodecError> open(const std::filesystem::path& archive);

  ZipReader(ZipReader&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  ZipReader& operator=(ZipReader&&) = delete;
  ZipReader(const ZipReader&) = delete;
  ~ZipReader();

  // Calls visit for each entry in archive order until it returns false or fails; the entry's
  // data can be read inside visit through read_entry.
  using Visit = std::function<std::expected<bool, CodecError>(const ZipEntryInfo&)>;
  [[nodiscard]] std::expected<void, CodecError> for_each(const Visit& visit);

  // The current entry's bytes in pieces; the checksum is verified at its end.
  [[nodiscard]] std::expected<void, CodecError> read_entry(
      const std::function<std::expected<void, CodecError>(std::span<const char>)>& sink);

 private:
  explicit ZipReader(void* handle) : handle_(handle) {}
  void* handle_;
};

// The reader's error for one of its codes: Io with the system's text for UNZ_ERRNO, else Corrupt.
CodecError zip_reader_error(int code);

}  // namespace kov::engines
