/*
 * Walks a WebP's RIFF chunks either to rebuild a copy without metadata or to report what metadata
 * a file still holds. container_chunks bounds the walk to the size the RIFF header states, and
 * for_each_chunk steps over each chunk and its padding byte, both in the container and inside each
 * animation frame. The strip keeps only the first whole VP8X and writes the first EXIF back as a
 * bare orientation. It then rewrites the VP8X flags and the RIFF size once every chunk is in.
 */
#include "codecs/webp_metadata.hpp"

#include <functional>

#include "codecs/exif_orientation.hpp"

namespace kov::engines {

namespace {

constexpr std::size_t kRiffHeader = 12;   // "RIFF", the size, "WEBP"
constexpr std::size_t kChunkHeader = 8;   // the tag and the size
constexpr std::size_t kVp8xBytes = 10;    // flags, reserved, canvas width and height
constexpr std::size_t kFrameHeader = 16;  // an animation frame's place, size, duration and flags
constexpr std::uint8_t kExifFlag = 0x08;
constexpr std::uint8_t kXmpFlag = 0x04;

std::uint32_t little_endian_u32(std::string_view bytes, std::size_t at) {
  const auto b = [&](std::size_t i) { return std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])}; };
  return b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24);
}

void put_little_endian_u32(std::string& out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Writes the tag, a 4-byte little-endian size and the payload, plus one zero byte when the size is
// odd so that the next chunk starts on an even offset: a 5-byte payload takes 8 + 5 + 1 = 14
// bytes.
void append_chunk(std::string& out, std::string_view tag, std::string_view payload) {
  out += tag;
  out.append(4, '\0');
  put_little_endian_u32(out, out.size() - 4, static_cast<std::uint32_t>(payload.size()));
  out += payload;
  if (payload.size() % 2 != 0) out += '\0';
}

bool is_picture_data(std::string_view tag) { return tag == "ALPH" || tag == "VP8 " || tag == "VP8L"; }

bool is_container_part(std::string_view tag) {
  return is_picture_data(tag) || tag == "VP8X" || tag == "ICCP" || tag == "ANIM" || tag == "ANMF";
}

struct Chunk {
  std::string_view tag;
  std::string_view payload;
};

// Calls `visit` for every chunk in `chunks` (the chunks of the container, or of a frame); false when
// one runs past the end.
bool for_each_chunk(std::string_view chunks, const std::function<void(const Chunk&)>& visit) {
  std::size_t at = 0;
  while (at < chunks.size()) {
    if (chunks.size() - at < kChunkHeader) return false;
    const std::size_t size = little_endian_u32(chunks, at + 4);
    // The checks compare remaining lengths, so at + size cannot overflow; a chunk whose size
    // reaches past the end fails the walk.
    if (chunks.size() - at - kChunkHeader < size) return false;
    visit({chunks.substr(at, 4), chunks.substr(at + kChunkHeader, size)});
    // An odd size is followed by one padding byte; when the last chunk lacks that byte, `at`
    // passes the end by one and the loop still ends with success.
    at += kChunkHeader + size + (size % 2);
  }
  return true;
}

// The container's chunks, after its header and within the size it states; none when it is no WebP.
std::optional<std::string_view> container_chunks(std::string_view webp) {
  if (webp.size() < kRiffHeader || !webp.starts_with("RIFF") || webp.substr(8, 4) != "WEBP") return std::nullopt;
  const std::size_t stated = little_endian_u32(webp, 4);
  // The stated size counts from byte 8 and includes "WEBP", so it must be at least 4 and no more
  // than the bytes after the size field; any bytes past it are outside the walk.
  if (stated < 4 || stated > webp.size() - 8) return std::nullopt;
  return webp.substr(kRiffHeader, stated - 4);
}

CodecError corrupt(const char* what) { return CodecError::corrupt(what); }

}  // namespace

[[nodiscard]] std::expected<WebpWithoutMetadata, CodecError> strip_webp_metadata(std::string_view webp) {
  const auto chunks = container_chunks(webp);
  if (!chunks) return std::unexpected(corrupt("not a WebP file, or one cut short"));
  WebpWithoutMetadata result;
  std::string& out = result.bytes;
  out.reserve(webp.size());
  out.append("RIFF\0\0\0\0WEBP", kRiffHeader);
  std::optional<std::size_t> vp8x_at;  // where the extended header's payload lies in `out`
  bool exif_seen = false;
  bool exif_kept = false;
  bool short_header = false;
  bool picture = false;
  const bool whole = for_each_chunk(*chunks, [&](const Chunk& chunk) {
    if (chunk.tag == "VP8X") {
      // Any short VP8X marks the file as corrupt, even one that comes after a whole VP8X; only the
      // first whole one is copied, cut to its 10 bytes.
      if (chunk.payload.size() < kVp8xBytes) short_header = true;
      if (vp8x_at || short_header) return;
      append_chunk(out, chunk.tag, chunk.payload.substr(0, kVp8xBytes));
      // Remembers where the flags byte lies in `out`, so the flags can be rewritten once all
      // chunks are known.
      vp8x_at = out.size() - kVp8xBytes;
    } else if (chunk.tag == "EXIF") {
      // Only the first EXIF chunk gives the orientation; later ones are dropped.
      if (exif_seen) return;
      exif_seen = true;
      result.orientation = exif_orientation(chunk.payload);
      // Only the extended form carries EXIF: a simple file's is read by no viewer.
      if (vp8x_at && result.orientation && *result.orientation >= 2 && *result.orientation <= 8) {
        append_chunk(out, chunk.tag, orientation_only_exif(*result.orientation));
        exif_kept = true;
      }
    } else if (chunk.tag == "ANMF") {
      if (chunk.payload.size() < kFrameHeader) {
        short_header = true;
        return;
      }
      // A frame's own chunks: its alpha and its picture stay, anything else goes.
      std::string frame(chunk.payload.substr(0, kFrameHeader));
      const bool frame_whole = for_each_chunk(chunk.payload.substr(kFrameHeader), [&](const Chunk& inner) {
        if (is_picture_data(inner.tag)) append_chunk(frame, inner.tag, inner.payload);
      });
      if (!frame_whole) short_header = true;
      append_chunk(out, chunk.tag, frame);
      picture = true;
    } else if (is_container_part(chunk.tag)) {
      append_chunk(out, chunk.tag, chunk.payload);
      // An ALPH chunk alone does not count as a picture.
      if (chunk.tag == "VP8 " || chunk.tag == "VP8L") picture = true;
    }
  });
  if (!whole || short_header) return std::unexpected(corrupt("WebP data ends early"));
  if (!picture) return std::unexpected(corrupt("WebP without a picture"));
  if (vp8x_at) {
    auto flags = static_cast<std::uint8_t>(out[*vp8x_at]);
    // XMP is never kept, so its flag is always cleared; the EXIF flag is set only when a reduced
    // EXIF chunk was written. For example, flags 0x0C with an orientation of 6 become 0x08.
    flags &= static_cast<std::uint8_t>(~(kExifFlag | kXmpFlag));
    if (exif_kept) flags |= kExifFlag;
    out[*vp8x_at] = static_cast<char>(flags);
  }
  // The RIFF size covers everything after its own 8 bytes, so it can only be written once all
  // chunks are in.
  put_little_endian_u32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
  return result;
}

std::optional<std::string> webp_metadata_left(std::string_view webp) {
  const auto chunks = container_chunks(webp);
  if (!chunks) return "no WebP structure";
  std::optional<std::string> left;
  // Only the first finding is kept, so the answer names the earliest metadata in chunk order.
  const auto note = [&](std::string what) {
    if (!left) left = std::move(what);
  };
  const bool whole = for_each_chunk(*chunks, [&](const Chunk& chunk) {
    if (chunk.tag == "EXIF") {
      if (!exif_holds_only_orientation(chunk.payload)) note("EXIF");
    } else if (chunk.tag == "XMP ") {
      note("XMP");
    } else if (chunk.tag == "ANMF") {
      // Returning the result of note ends this chunk's visit; the lambda still returns void.
      if (chunk.payload.size() < kFrameHeader) return note("a WebP cut short");
      const bool frame_whole = for_each_chunk(chunk.payload.substr(kFrameHeader), [&](const Chunk& inner) {
        if (!is_picture_data(inner.tag)) note("a chunk of an application's own");
      });
      if (!frame_whole) note("a WebP cut short");
    } else if (!is_container_part(chunk.tag)) {
      note("a chunk of an application's own");
    }
  });
  // A broken chunk chain is reported ahead of any metadata already noted.
  if (!whole) return "a WebP cut short";
  if (left) return left;
  // Bytes beyond the stated RIFF size are reported only when no chunk held metadata.
  if (kRiffHeader + chunks->size() != webp.size()) return "data after the end";
  return std::nullopt;
}

}  // namespace kov::engines
