#include "codecs/jpeg_metadata.hpp"

#include <algorithm>
#include <vector>

#include "codecs/exif_orientation.hpp"

namespace kov::engines {

namespace {

constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kDqt = 0xDB;
constexpr std::uint8_t kDri = 0xDD;
constexpr std::uint8_t kJpg = 0xC8;
constexpr std::uint8_t kApp0 = 0xE0;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::uint8_t kApp13 = 0xED;
constexpr std::uint8_t kApp14 = 0xEE;
constexpr std::uint8_t kApp15 = 0xEF;
constexpr std::uint8_t kCom = 0xFE;
// JFIF's fixed part: identifier, version, units, densities; the thumbnail's size and pixels follow.
constexpr std::size_t kJfifFixedBytes = 12;
// Adobe's block as decoders read it: identifier, version, two flag words, the colour transform.
constexpr std::size_t kAdobeBytes = 12;
constexpr std::string_view kExifId("Exif\0\0", 6);
constexpr std::string_view kIccId("ICC_PROFILE\0", 12);
// The identifier, the chunk's number and the chunk count come before a profile chunk's data.
constexpr std::size_t kIccChunkHead = kIccId.size() + 2;
constexpr std::size_t kIccHeaderBytes = 128;

std::uint8_t byte_at(std::string_view bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t{byte_at(bytes, at)} << 24) | (std::uint32_t{byte_at(bytes, at + 1)} << 16) |
         (std::uint32_t{byte_at(bytes, at + 2)} << 8) | std::uint32_t{byte_at(bytes, at + 3)};
}

bool is_restart(std::uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }
bool is_application(std::uint8_t marker) { return marker >= kApp0 && marker <= kApp15; }

// Segments a decoder reads to get the pixels: frame headers, Huffman and arithmetic-coding tables,
// quantization tables, the restart interval and scan headers. A DNL segment is not among them:
// decoders here do not take a height from it.
bool decoder_reads(std::uint8_t marker) {
  if (marker >= 0xC0 && marker <= 0xCF) return marker != kJpg;
  return marker == kDqt || marker == kDri || marker == kSos;
}

bool is_frame(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != kJpg && marker != 0xCC;
}

CodecError cut_short() { return CodecError::corrupt("JPEG data ends early"); }

// A marker as the decoder finds it: bytes before an 0xFF are skipped (the decoder warns of
// "extraneous bytes" and goes on), so are fill bytes, and an 0xFF followed by zero is no marker.
struct Marker {
  std::uint8_t code = 0;
  std::size_t after = 0;  // the position just past the marker's code
  bool stray = false;     // bytes were skipped to reach it
};

std::optional<Marker> next_marker(std::string_view jpeg, std::size_t at) {
  Marker found;
  for (;;) {
    while (at < jpeg.size() && byte_at(jpeg, at) != 0xFF) {
      ++at;
      found.stray = true;
    }
    while (at < jpeg.size() && byte_at(jpeg, at) == 0xFF) ++at;
    if (at >= jpeg.size()) return std::nullopt;
    const std::uint8_t code = byte_at(jpeg, at++);
    if (code != 0) {
      found.code = code;
      found.after = at;
      return found;
    }
    found.stray = true;
  }
}

// A segment's payload (after its two length bytes), and where the data after it starts.
struct Segment {
  std::string_view payload;
  std::size_t end = 0;
};

std::optional<Segment> segment_at(std::string_view jpeg, std::size_t at) {
  if (at + 2 > jpeg.size()) return std::nullopt;
  const std::size_t length = (std::size_t{byte_at(jpeg, at)} << 8) | byte_at(jpeg, at + 1);
  if (length < 2 || at + length > jpeg.size()) return std::nullopt;
  return Segment{jpeg.substr(at + 2, length - 2), at + length};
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

bool is_plain_jfif(std::string_view payload) {
  return payload.starts_with(std::string_view("JFIF\0", 5)) && payload.size() >= kJfifFixedBytes + 2;
}

// The chunks of a colour profile, gathered from the header's APP2 segments.
struct IccChunk {
  std::uint8_t number = 0;
  std::uint8_t count = 0;
  std::string_view data;
};

// The segments that carry the profile, each chunk's data cut to the profile's own size; empty when
// the chunks make no whole profile: numbered 1 to their count once each, and together a profile
// header ("acsp" in its place) whose stated size they hold, the last chunk padded at most.
std::vector<std::string> icc_segments(std::vector<IccChunk> chunks) {
  if (chunks.empty()) return {};
  std::ranges::sort(chunks, {}, &IccChunk::number);
  std::string profile;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].number != i + 1 || chunks[i].count != chunks.size()) return {};
    profile += chunks[i].data;
  }
  if (profile.size() < kIccHeaderBytes || profile.compare(36, 4, "acsp") != 0) return {};
  const std::size_t stated = big_endian_u32(profile, 0);
  const std::size_t last = chunks.back().data.size();
  if (stated < kIccHeaderBytes || stated > profile.size() || profile.size() - stated >= last) return {};
  std::vector<std::string> segments;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    std::string payload(kIccId);
    payload += static_cast<char>(chunks[i].number);
    payload += static_cast<char>(chunks[i].count);
    const std::size_t keep = i + 1 < chunks.size() ? chunks[i].data.size() : last - (profile.size() - stated);
    payload += chunks[i].data.substr(0, keep);
    segments.push_back(std::move(payload));
  }
  return segments;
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
  bool exif_seen = false;
  // The profile goes where its first chunk stood, once every chunk before the first scan is known.
  std::vector<IccChunk> icc;
  std::size_t icc_at = 0;
  std::size_t at = 2;
  for (;;) {
    const auto marker = next_marker(jpeg, at);
    if (!marker) return std::unexpected(cut_short());
    at = marker->after;
    const std::uint8_t code = marker->code;
    if (code == kEoi) break;  // whatever follows (appended previews, depth maps) is left out
    if (is_restart(code) || code == 0x01) {
      out += '\xFF';
      out += static_cast<char>(code);
      continue;
    }
    const auto segment = segment_at(jpeg, at);
    if (!segment) return std::unexpected(cut_short());
    const std::string_view payload = segment->payload;
    at = segment->end;
    if (is_frame(code)) frame = true;
    if (code == kApp0 && is_plain_jfif(payload)) {
      std::string jfif(payload.substr(0, kJfifFixedBytes));
      jfif += std::string(2, '\0');  // no thumbnail
      append_segment(out, code, jfif);
    } else if (code == kApp1 && !exif_seen && !scan && payload.starts_with(kExifId)) {
      // Viewers take the orientation from the first EXIF block of the header; it alone is kept, in
      // its place.
      exif_seen = true;
      result.orientation = exif_orientation(payload);
      if (result.orientation && *result.orientation >= 2 && *result.orientation <= 8) {
        append_segment(out, code, std::string(kExifId) + orientation_only_exif(*result.orientation));
      }
    } else if (code == kApp2 && !scan && payload.starts_with(kIccId) && payload.size() > kIccChunkHead) {
      if (icc.empty()) icc_at = out.size();
      icc.push_back(
          {byte_at(payload, kIccId.size()), byte_at(payload, kIccId.size() + 1), payload.substr(kIccChunkHead)});
    } else if (code == kApp14 && payload.starts_with("Adobe") && payload.size() >= kAdobeBytes) {
      append_segment(out, code, payload.substr(0, kAdobeBytes));
    } else if (decoder_reads(code)) {
      if (code == kSos && !scan) {
        std::string profile;
        for (const std::string& chunk : icc_segments(std::move(icc))) append_segment(profile, kApp2, chunk);
        out.insert(icc_at, profile);
        icc.clear();
      }
      append_segment(out, code, payload);
    }
    if (code == kSos) {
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

std::optional<std::string> jpeg_metadata_left(std::string_view jpeg) {
  if (jpeg.size() < 4 || byte_at(jpeg, 0) != 0xFF || byte_at(jpeg, 1) != kSoi) return "no JPEG structure";
  std::size_t at = 2;
  for (;;) {
    const auto marker = next_marker(jpeg, at);
    if (!marker) return "a JPEG cut short";
    if (marker->stray) return "bytes outside any segment";
    at = marker->after;
    const std::uint8_t code = marker->code;
    if (code == kEoi) break;
    if (is_restart(code) || code == 0x01) continue;
    const auto segment = segment_at(jpeg, at);
    if (!segment) return "a JPEG cut short";
    const std::string_view payload = segment->payload;
    at = segment->end;
    if (code == kApp0) {
      if (!is_plain_jfif(payload) || payload.size() != kJfifFixedBytes + 2 || payload[12] != 0 || payload[13] != 0) {
        return "a JFIF thumbnail or an application block";
      }
    } else if (code == kApp1) {
      if (payload.starts_with(kExifId)) {
        if (!exif_holds_only_orientation(payload)) return "EXIF";
      } else {
        return payload.starts_with("http://ns.adobe.com/xap") ? "XMP" : "an application block";
      }
    } else if (code == kApp2) {
      if (!payload.starts_with(kIccId)) return "an application block";
    } else if (code == kApp13) {
      return "IPTC";
    } else if (code == kApp14) {
      if (!payload.starts_with("Adobe") || payload.size() != kAdobeBytes) return "an application block";
    } else if (is_application(code)) {
      return "an application block";
    } else if (code == kCom) {
      return "a comment";
    } else if (!decoder_reads(code)) {
      return "a segment no decoder reads";
    }
    if (code == kSos) {
      const auto end = end_of_scan_data(jpeg, at);
      if (!end) return "a JPEG cut short";
      at = *end;
    }
  }
  if (at != jpeg.size()) return "data after the end of the picture";
  return std::nullopt;
}

}  // namespace kov::engines
