#include "codecs/jpeg_metadata.hpp"

#include "codecs/exif_orientation.hpp"

namespace kov::engines {

namespace {

constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kApp0 = 0xE0;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::uint8_t kApp14 = 0xEE;
constexpr std::uint8_t kApp15 = 0xEF;
constexpr std::uint8_t kCom = 0xFE;
// JFIF's fixed part: identifier, version, units, densities; the thumbnail's size and pixels follow.
constexpr std::size_t kJfifFixedBytes = 12;

std::uint8_t byte_at(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

bool is_restart(std::uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

CodecError cut_short() { return CodecError::corrupt("JPEG data ends early"); }

// What becomes of one segment (its payload follows the two length bytes).
enum class Keep : std::uint8_t { Whole, JfifWithoutThumbnail, Drop };

Keep keep_of(std::uint8_t marker, std::string_view payload) {
  if (marker == kApp0) {
    if (payload.starts_with(std::string_view("JFIF\0", 5)) && payload.size() >= kJfifFixedBytes + 2) {
      return Keep::JfifWithoutThumbnail;
    }
    return Keep::Drop;  // JFXX holds a thumbnail; anything else is an application's own
  }
  if (marker == kApp2) return payload.starts_with(std::string_view("ICC_PROFILE\0", 12)) ? Keep::Whole : Keep::Drop;
  if (marker == kApp14) return payload.starts_with("Adobe") ? Keep::Whole : Keep::Drop;
  if ((marker >= kApp1 && marker <= kApp15) || marker == kCom) return Keep::Drop;
  return Keep::Whole;  // frame, tables, scans, restart interval, and markers the standard reserves
}

void append_segment(std::string& out, std::uint8_t marker, std::string_view payload) {
  const std::size_t length = payload.size() + 2;
  out += '\xFF';
  out += static_cast<char>(marker);
  out += static_cast<char>((length >> 8) & 0xFF);
  out += static_cast<char>(length & 0xFF);
  out += payload;
}

// The end of the entropy-coded data that starts at `at`: the position of the next marker that is
// neither a stuffed zero nor a restart marker (fill bytes before it belong to the marker).
std::optional<std::size_t> end_of_scan_data(std::string_view jpeg, std::size_t at) {
  for (std::size_t i = at; i + 1 < jpeg.size(); ++i) {
    if (byte_at(jpeg, i) != 0xFF) continue;
    const std::uint8_t next = byte_at(jpeg, i + 1);
    if (next == 0x00 || is_restart(next)) {
      ++i;
      continue;
    }
    if (next == 0xFF) continue;  // fill: the marker comes after the last 0xFF
    return i;
  }
  return std::nullopt;
}

}  // namespace

[[nodiscard]] std::expected<JpegWithoutMetadata, CodecError> strip_jpeg_metadata(std::string_view jpeg) {
  if (jpeg.size() < 4 || byte_at(jpeg, 0) != 0xFF || byte_at(jpeg, 1) != kSoi) {
    return std::unexpected(CodecError::corrupt("not a JPEG file"));
  }
  JpegWithoutMetadata result;
  std::string& out = result.bytes;
  out.reserve(jpeg.size());
  out.append(jpeg.substr(0, 2));
  bool frame = false;
  bool scan = false;
  std::size_t at = 2;
  for (;;) {
    if (at >= jpeg.size() || byte_at(jpeg, at) != 0xFF) return std::unexpected(cut_short());
    while (at < jpeg.size() && byte_at(jpeg, at) == 0xFF) ++at;
    if (at >= jpeg.size()) return std::unexpected(cut_short());
    const std::uint8_t marker = byte_at(jpeg, at++);
    if (marker == kEoi) break;  // whatever follows (appended previews, depth maps) is left out
    if (is_restart(marker) || marker == 0x01) {
      out += '\xFF';
      out += static_cast<char>(marker);
      continue;
    }
    if (at + 2 > jpeg.size()) return std::unexpected(cut_short());
    const std::size_t length = (std::size_t{byte_at(jpeg, at)} << 8) | byte_at(jpeg, at + 1);
    if (length < 2 || at + length > jpeg.size()) return std::unexpected(cut_short());
    const std::string_view payload = jpeg.substr(at + 2, length - 2);
    at += length;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) frame = true;
    if (marker == kApp1 && !result.orientation && payload.starts_with(std::string_view("Exif\0\0", 6))) {
      result.orientation = exif_orientation(payload);
    }
    switch (keep_of(marker, payload)) {
      case Keep::Whole: append_segment(out, marker, payload); break;
      case Keep::JfifWithoutThumbnail: {
        std::string jfif(payload.substr(0, kJfifFixedBytes));
        jfif += std::string(2, '\0');  // no thumbnail
        append_segment(out, marker, jfif);
        break;
      }
      case Keep::Drop: break;
    }
    if (marker == kSos) {
      if (!frame) return std::unexpected(CodecError::corrupt("JPEG scan before its frame header"));
      scan = true;
      const auto end = end_of_scan_data(jpeg, at);
      if (!end) return std::unexpected(cut_short());
      out.append(jpeg.substr(at, *end - at));
      at = *end;
    }
  }
  if (!scan) return std::unexpected(CodecError::corrupt("JPEG without a scan"));
  out += '\xFF';
  out += static_cast<char>(kEoi);
  return result;
}

}  // namespace kov::engines
