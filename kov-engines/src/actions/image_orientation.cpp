#include "actions/image_orientation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "codecs/exif_orientation.hpp"
#include "kov/engines/unique_fd.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

class File {
 public:
  explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

  // Exactly `count` bytes at `at`, or nothing.
  std::string read(std::uint64_t at, std::size_t count) const {
    std::string bytes(count, '\0');
    std::size_t done = 0;
    while (fd_.is_open() && done < count) {
      const ssize_t n = ::pread(fd_.get(), bytes.data() + done, count - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return {};
      done += static_cast<std::size_t>(n);
    }
    return done == count ? bytes : std::string{};
  }

 private:
  UniqueFd fd_;
};

std::uint32_t big_endian_u32(std::string_view b) {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[3]));
}

std::uint32_t little_endian_u32(std::string_view b) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[0])) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[3])) << 24);
}

// Larger EXIF blocks are not read here (the loader is left to judge).
constexpr std::uint32_t kMaxExifBytes = 1 << 20;

// An EXIF block whose orientation turns the picture; one that cannot be read counts as turning.
bool exif_turns(const File& file, std::uint64_t at, std::uint32_t length) {
  if (length > kMaxExifBytes) return true;
  const std::string exif = file.read(at, length);
  if (exif.size() != length) return true;
  const auto orientation = exif_orientation(exif);
  return orientation && *orientation != 1;
}

// A PNG's chunks, looked through for an EXIF block wherever it lies.
bool png_turns(const File& file) {
  if (file.read(0, 8) != "\x89PNG\r\n\x1a\n") return true;
  std::uint64_t at = 8;
  for (;;) {
    const std::string head = file.read(at, 8);
    if (head.size() != 8) return true;  // cut short: let the loader judge
    const std::uint32_t length = big_endian_u32(head);
    const std::string_view type = std::string_view(head).substr(4, 4);
    if (type == "eXIf") return exif_turns(file, at + 8, length);
    if (type == "IEND") return false;
    at += 12 + static_cast<std::uint64_t>(length);
  }
}

// A WebP's chunks, looked through for its EXIF block; only the extended form has one.
bool webp_turns(const File& file) {
  const std::string head = file.read(0, 12);
  if (head.size() != 12 || !head.starts_with("RIFF") || head.compare(8, 4, "WEBP") != 0) return true;
  std::uint64_t at = 12;
  for (;;) {
    const std::string chunk = file.read(at, 8);
    if (chunk.size() != 8) return false;  // every chunk seen, none of them EXIF
    const std::uint32_t length = little_endian_u32(std::string_view(chunk).substr(4, 4));
    if (chunk.starts_with("EXIF")) return exif_turns(file, at + 8, length);
    at += 8 + static_cast<std::uint64_t>(length) + (length & 1);
  }
}

}  // namespace

bool may_carry_orientation(const std::filesystem::path& input, Format format) {
  switch (format) {
    case Format::Gif:
    case Format::Bmp:
    case Format::Heic:
    case Format::Avif: return false;
    case Format::Png: return png_turns(File(input));
    case Format::Webp: return webp_turns(File(input));
    default: return true;
  }
}

}  // namespace kov::engines
