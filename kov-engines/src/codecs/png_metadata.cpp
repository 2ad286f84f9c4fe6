/*
 * Rewrites a PNG keeping only what draws the picture: the four critical chunks and a fixed list of
 * colour, size and animation chunks. From the first sound eXIf chunk it keeps only the
 * orientation, rebuilt as a fresh chunk. chunk_at splits the file into chunks and checks each CRC
 * with zlib, and append_chunk builds a chunk with a new CRC. png_metadata_left walks the file the
 * same way to name the first kind of metadata still present, or returns none.
 */
#include "codecs/png_metadata.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "codecs/exif_orientation.hpp"

namespace kov::engines {

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
// The largest chunk length the PNG format allows, 2^31 - 1.
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;

// Chunks a decoder draws the picture from, with its colours, size on paper and animation: what
// stays besides the critical ones.
constexpr std::array<std::string_view, 16> kPictureChunks = {"tRNS", "cHRM", "gAMA", "iCCP", "sBIT", "sRGB",
                                                             "cICP", "mDCV", "cLLI", "bKGD", "hIST", "pHYs",
                                                             "sPLT", "acTL", "fcTL", "fdAT"};
constexpr std::array<std::string_view, 4> kCriticalChunks = {"IHDR", "PLTE", "IDAT", "IEND"};

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  const auto b = [&](std::size_t i) { return std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])}; };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

void put_big_endian_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Bit 5 of the first type letter is clear for critical chunks: an uppercase first letter as in
// IHDR is critical, and a lowercase one as in tEXt is ancillary.
bool is_critical(std::string_view type) { return (static_cast<std::uint8_t>(type[0]) & 0x20) == 0; }

bool one_of(std::string_view type, const auto& list) { return std::ranges::find(list, type) != list.end(); }

struct Chunk {
  std::string_view type;
  std::string_view data;
  std::string_view whole;  // length, type, data and check value, as they lie in the file
  bool sound = false;      // the check value matches
};

// The chunk at `at`; none when it runs past the end.
std::optional<Chunk> chunk_at(std::string_view png, std::size_t at) {
  // The twelve bytes are the length, type and CRC around the data; a chunk whose frame would pass
  // the end gives none.
  if (at + 12 > png.size()) return std::nullopt;
  const std::uint32_t length = big_endian_u32(png, at);
  // Written as size minus at minus 12 so the comparison cannot overflow, since at + 12 <= size is
  // already known.
  if (length > kMaxChunkLength || png.size() - at - 12 < length) return std::nullopt;
  Chunk chunk{png.substr(at + 4, 4), png.substr(at + 8, length), png.substr(at, 12 + std::size_t{length})};
  // The CRC covers the type and data, not the length.
  const std::string_view checked = png.substr(at + 4, 4 + std::size_t{length});
  const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(checked.data()), static_cast<uInt>(checked.size()));
  // A bad CRC is recorded rather than refused, so each caller decides what to do with it.
  chunk.sound = crc == big_endian_u32(png, at + 8 + length);
  return chunk;
}

void append_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_big_endian_u32(out, static_cast<std::uint32_t>(data.size()));
  // Type and data are joined so one crc32 call covers both, matching what chunk_at checks.
  std::string checked(type);
  checked += data;
  out += checked;
  put_big_endian_u32(out, static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(checked.data()),
                                                           static_cast<uInt>(checked.size()))));
}

CodecError corrupt(const char* what) { return CodecError::corrupt(what); }

}  // namespace

[[nodiscard]] std::expected<PngWithoutMetadata, CodecError> strip_png_metadata(std::string_view png) {
  if (!png.starts_with(kSignature)) return std::unexpected(corrupt("not a PNG file"));
  PngWithoutMetadata result;
  std::string& out = result.bytes;
  out.reserve(png.size());
  out.append(kSignature);
  bool exif_seen = false;
  for (std::size_t at = kSignature.size();;) {
    const auto chunk = chunk_at(png, at);
    // A file without IEND runs off its end and fails here.
    if (!chunk) return std::unexpected(corrupt("PNG data ends early"));
    at += chunk->whole.size();
    // While only the signature is written, no chunk has been kept yet, so this tests the first
    // chunk: it must be IHDR.
    if (out.size() == kSignature.size() && chunk->type != "IHDR") {
      return std::unexpected(corrupt("PNG without its header chunk"));
    }
    if (is_critical(chunk->type)) {
      // A critical chunk outside the four, or one with a bad CRC, fails the whole strip; an
      // ancillary chunk with a bad CRC is simply left out below.
      if (!one_of(chunk->type, kCriticalChunks)) return std::unexpected(corrupt("PNG chunk no decoder knows"));
      if (!chunk->sound) return std::unexpected(corrupt("PNG chunk damaged (check value)"));
      out += chunk->whole;
      if (chunk->type == "IEND") break;  // whatever follows is left out
      continue;
    }
    if (!chunk->sound) continue;
    // Only the first sound eXIf is read; later ones fall to the list check, which lacks eXIf, and
    // are dropped.
    if (chunk->type == "eXIf" && !exif_seen) {
      exif_seen = true;
      result.orientation = exif_orientation(chunk->data);
      // Orientation 1 and values outside 2 to 8 get no new chunk, but whatever value was read is
      // still reported in the result.
      if (result.orientation && *result.orientation >= 2 && *result.orientation <= 8) {
        append_chunk(out, "eXIf", orientation_only_exif(*result.orientation));
      }
    } else if (one_of(chunk->type, kPictureChunks)) {
      out += chunk->whole;
    }
  }
  return result;
}

std::optional<std::string> png_metadata_left(std::string_view png) {
  if (!png.starts_with(kSignature)) return "no PNG structure";
  for (std::size_t at = kSignature.size();;) {
    const auto chunk = chunk_at(png, at);
    if (!chunk) return "a PNG cut short";
    at += chunk->whole.size();
    const std::string_view type = chunk->type;
    // Any byte after IEND counts as leftover data; ending exactly at IEND means nothing was found.
    if (type == "IEND") return at == png.size() ? std::nullopt : std::optional<std::string>("data after the end");
    // Chunks are judged by type alone here, without checking their CRCs.
    if (one_of(type, kCriticalChunks) || one_of(type, kPictureChunks)) continue;
    if (type == "eXIf") {
      if (exif_holds_only_orientation(chunk->data)) continue;
      return "EXIF";
    }
    if (type == "tEXt" || type == "zTXt" || type == "iTXt") return "a text chunk";
    if (type == "tIME") return "a time stamp";
    // Any other type, including a critical one outside the four, is reported as an application's
    // own chunk.
    return "a chunk of an application's own";
  }
}

}  // namespace kov::engines
