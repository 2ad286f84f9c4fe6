/*
 * Finds the first tag in a classic TIFF or BigTIFF file that is not on the picture list, walking
 * the IFD chain from the offset in the header. The byte order in the header sets up one Reader for
 * every read. Each IFD's count and entries are bounds-checked before they are read. The walk ends
 * at a zero next-IFD offset, or with an error after kMaxIfds pages, so a chain that loops back on
 * itself still stops.
 */
#include <algorithm>
#include <array>
#include <cstdint>

#include "codecs/metadata_left.hpp"

namespace kov::engines {

namespace {

// Tags that describe the picture itself: its size, layout, samples, compression, colours,
// resolution, orientation, page number and colour profile.
constexpr auto kPictureTags = std::to_array<std::uint16_t>(
    {254, 255, 256, 257, 258, 259, 262, 263, 266, 273, 274, 277, 278, 279, 280, 281, 282, 283, 284, 290, 291, 296,
     297, 301, 317, 318, 319, 320, 321, 322, 323, 324, 325, 332, 338, 339, 340, 341, 347, 529, 530, 531, 532, 34675});
constexpr int kMaxIfds = 1024;  // more pages than any output holds, and a stop for loops

// Turns a tag that is not on the picture list into the words reported to the caller; any tag not
// listed here counts as an application's own.
std::string named_tag(std::uint16_t tag) {
  switch (tag) {
    case 34665: return "EXIF";
    case 34853: return "GPS";
    case 700: return "XMP";
    case 33723: return "IPTC";
    case 34377: return "Photoshop data";
    case 269:
    case 270:
    case 285: return "a description";
    case 271:
    case 272: return "the camera's name";
    case 305:
    case 316: return "the software's name";
    case 306: return "a date";
    case 315: return "the artist's name";
    case 33432: return "a copyright";
    default: return "a tag of an application's own";
  }
}

struct Reader {
  std::string_view bytes;
  bool little = true;

  // Reads a `width`-byte unsigned value at `at`, highest byte first in either order: for "II", the
  // bytes 2A 00 read at 2 give 0x002A = 42. It checks no bounds, so every caller checks the range
  // first.
  std::uint64_t get(std::uint64_t at, int width) const {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
      const std::uint64_t pos = at + static_cast<std::uint64_t>(little ? width - 1 - i : i);
      value = (value << 8) | static_cast<std::uint8_t>(bytes[pos]);
    }
    return value;
  }
};

}  // namespace

std::optional<std::string> tiff_metadata_left(std::string_view tiff) {
  if (tiff.size() < 8) return "no TIFF structure";
  Reader r{tiff};
  if (tiff.starts_with("MM")) {
    r.little = false;
  } else if (!tiff.starts_with("II")) {
    return "no TIFF structure";
  }
  const std::uint64_t magic = r.get(2, 2);
  if (magic != 42 && magic != 43) return "no TIFF structure";
  const bool big = magic == 43;
  // Classic TIFF: 2-byte entry counts, 12-byte entries, 4-byte offsets; BigTIFF: 8, 20 and 8.
  const int count_width = big ? 8 : 2;
  const std::uint64_t entry_bytes = big ? 20 : 12;
  const int offset_width = big ? 8 : 4;
  // BigTIFF's first offset is 8 bytes long and sits at byte 8, so the file needs at least 16
  // bytes.
  if (big && tiff.size() < 16) return "no TIFF structure";
  std::uint64_t ifd = r.get(big ? 8 : 4, offset_width);
  for (int seen = 0; ifd != 0; ++seen) {
    if (seen == kMaxIfds) return "a TIFF whose pages do not end";
    if (ifd + static_cast<std::uint64_t>(count_width) > tiff.size()) return "a TIFF cut short";
    const std::uint64_t entries = r.get(ifd, count_width);
    const std::uint64_t first = ifd + static_cast<std::uint64_t>(count_width);
    // The first test keeps entries * entry_bytes from overflowing before the second test adds it
    // up; the next-IFD offset after the entries must fit in the file too.
    if (entries > tiff.size() / entry_bytes ||
        first + entries * entry_bytes + static_cast<std::uint64_t>(offset_width) > tiff.size()) {
      return "a TIFF cut short";
    }
    for (std::uint64_t i = 0; i < entries; ++i) {
      // Entries are checked in file order, so the first non-picture tag of the earliest IFD is the
      // one named; an EXIF or GPS pointer tag is itself reported, without following it.
      const auto tag = static_cast<std::uint16_t>(r.get(first + i * entry_bytes, 2));
      if (std::ranges::find(kPictureTags, tag) == kPictureTags.end()) return named_tag(tag);
    }
    ifd = r.get(first + entries * entry_bytes, offset_width);
  }
  return std::nullopt;
}

}  // namespace kov::engines
