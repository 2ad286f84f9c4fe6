#pragma once
// Reading a zip archive entry by entry in its own order (minizip), with the reader's errors as text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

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
  // Fails with the system's text when the file cannot be opened, else with the reader's text.
  static std::expected<ZipReader, std::string> open(const std::filesystem::path& archive);

  ZipReader(ZipReader&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  ZipReader& operator=(ZipReader&&) = delete;
  ZipReader(const ZipReader&) = delete;
  ~ZipReader();

  // Calls visit for each entry in archive order until it returns false or fails; the entry's
  // data can be read inside visit through read_entry.
  using Visit = std::function<std::expected<bool, std::string>(const ZipEntryInfo&)>;
  std::expected<void, std::string> for_each(const Visit& visit);

  // The current entry's bytes in pieces; the checksum is verified at its end.
  std::expected<void, std::string> read_entry(
      const std::function<std::expected<void, std::string>(std::span<const char>)>& sink);

 private:
  explicit ZipReader(void* handle) : handle_(handle) {}
  void* handle_;
};

// The reader's text for one of its error codes.
std::string zip_reader_error_text(int code);

}  // namespace kov::engines
