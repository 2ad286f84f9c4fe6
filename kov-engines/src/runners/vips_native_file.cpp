/*
 * Rewrites the EXIF orientation inside a libvips native file in place. The 64-byte header is read
 * first to find where the pixels end, which is where the metadata XML begins. The Base64 text of
 * the XML's "exif-data" blob is then located, decoded, passed to mark_exif_upright, re-encoded and
 * written back over the same bytes. Finding no EXIF, nothing to mark or no change ends in success
 * with the file untouched; a broken layout or a change of length is reported as not a vips file.
 */
#include "runners/vips_native_file.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include "codecs/exif_orientation.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/unique_fd.hpp"

namespace kov::engines {

namespace {

constexpr std::size_t kHeaderSize = 64;

EngineError not_a_vips_file() { return EngineError::failed("not a libvips image file"); }

// Reads integers in the byte order the file's magic number declares.
struct ByteOrder {
  bool little = true;

  std::uint32_t get(const std::string& bytes, std::size_t at) const {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      // With `little` set, the four bytes are taken from last to first, so 01 00 00 00 reads as 1;
      // otherwise it reads as 0x01000000.
      const auto byte = static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(little ? 3 - i : i)]);
      value = (value << 8) | byte;
    }
    return value;
  }
};

// Bytes per sample of each libvips band format, by its number.
constexpr std::array<std::uint64_t, 10> kSampleBytes = {1, 1, 2, 2, 4, 4, 4, 8, 8, 16};

// Loops because pread may return fewer bytes than asked. End of file stops early, and the string
// is cut to what was read, so callers must check its size.
[[nodiscard]] std::expected<std::string, int> read_at(int fd, std::size_t at, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, bytes.data() + done, count - done, static_cast<off_t>(at + done));
    // An interrupted call is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

[[nodiscard]] std::expected<void, int> write_at(int fd, std::size_t at, std::string_view bytes) {
  std::size_t done = 0;
  // Loops until every byte is written, since pwrite may take only part of them.
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Where the metadata XML starts: after the header and every pixel.
std::optional<std::uint64_t> metadata_offset(const std::string& header) {
  if (header.size() < kHeaderSize) return std::nullopt;
  ByteOrder order;
  // The same four magic bytes in reversed order mark the other byte order.
  if (header.compare(0, 4, "\xb6\xa6\xf2\x08", 4) == 0) {
    order.little = true;
  } else if (header.compare(0, 4, "\x08\xf2\xa6\xb6", 4) == 0) {
    order.little = false;
  } else {
    return std::nullopt;
  }
  const std::uint64_t width = order.get(header, 4);
  const std::uint64_t height = order.get(header, 8);
  const std::uint64_t bands = order.get(header, 12);
  const std::uint32_t format = order.get(header, 20);
  // Width, height, bands and band format sit at offsets 4, 8, 12 and 20; an unknown format, or a
  // dimension beyond these limits, is refused.
  if (format >= kSampleBytes.size() || width > 0xFFFFFFF || height > 0xFFFFFFF || bands > 0xFFFF) return std::nullopt;
  // For example, 100 x 50 pixels with 3 bands of format 0 (one byte a sample) give 64 + 15000 =
  // 15064.
  return kHeaderSize + width * height * bands * kSampleBytes[format];
}

struct Blob {
  std::size_t at = 0;  // offset of its Base64 text in the metadata
  std::size_t length = 0;
};

std::optional<Blob> find_exif_blob(const std::string& xml) {
  constexpr std::string_view kName = "name=\"exif-data\">";
  const std::size_t name = xml.find(kName);
  if (name == std::string::npos) return std::nullopt;
  const std::size_t start = name + kName.size();
  // The blob's text runs up to the next '<', where its closing tag starts.
  const std::size_t end = xml.find('<', start);
  if (end == std::string::npos) return std::nullopt;
  return Blob{start, end - start};
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Base64 comes in groups of four characters, so any other length is refused before decoding.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string bytes(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as bytes.
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  // For example, "TWE=" is counted as 3 bytes, less one padding byte, leaving 2.
  bytes.resize(static_cast<std::size_t>(n) - padding);
  return bytes;
}

std::string base64_encode(const std::string& bytes) {
  // Every three bytes, rounded up, become four characters, so 5 bytes take 8.
  std::string text((bytes.size() + 2) / 3 * 4, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace

[[nodiscard]] std::expected<void, EngineError> mark_vips_file_upright(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  const UniqueFd file(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!file.is_open()) return std::unexpected(failed_from_errno(errno));
  const int fd = file.get();

  const auto header = read_at(fd, 0, kHeaderSize);
  if (!header) return std::unexpected(failed_from_errno(header.error()));
  const auto offset = metadata_offset(*header);
  if (!offset) return std::unexpected(not_a_vips_file());
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return std::unexpected(failed_from_errno(errno));
  // A file shorter than header plus pixels cannot hold the layout its header claims.
  if (static_cast<std::uint64_t>(end) < *offset) return std::unexpected(not_a_vips_file());
  if (static_cast<std::uint64_t>(end) == *offset) return {};  // no metadata at all
  // Everything from the metadata offset to the end of the file is read as the XML.
  const auto xml = read_at(fd, *offset, static_cast<std::size_t>(static_cast<std::uint64_t>(end) - *offset));
  if (!xml) return std::unexpected(failed_from_errno(xml.error()));
  if (!xml->starts_with("<?xml")) return std::unexpected(not_a_vips_file());

  const auto blob = find_exif_blob(*xml);
  if (!blob) return {};
  const std::string_view text = std::string_view(*xml).substr(blob->at, blob->length);
  auto exif = base64_decode(text);
  if (!exif) return {};
  if (!mark_exif_upright(*exif)) return {};
  const std::string marked = base64_encode(*exif);
  // Identical text means nothing in the block changed, so nothing is written.
  if (marked == text) return {};
  // The blob sits inside the XML, so its replacement must keep the same length or the rest of the
  // metadata would shift.
  if (marked.size() != text.size()) return std::unexpected(not_a_vips_file());
  // Only the blob's bytes are overwritten, at its offset within the XML added to the XML's offset
  // in the file.
  if (auto written = write_at(fd, static_cast<std::size_t>(*offset + blob->at), marked); !written) {
    return std::unexpected(failed_from_errno(written.error()));
  }
  return {};
}

}  // namespace kov::engines
