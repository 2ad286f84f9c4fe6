#include "codecs/exif_orientation.hpp"

#include <functional>

namespace kov::engines {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::uint16_t kLongType = 4;
constexpr int kMaxIfds = 8;  // IFD0, the thumbnail's IFD1, and a margin against loops

// Integers in the byte order the block declares ("II" little-endian, "MM" big-endian).
struct ByteOrder {
  bool little = true;

  std::uint32_t get(std::string_view bytes, std::size_t at, int width) const {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
      const auto byte = static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(little ? width - 1 - i : i)]);
      value = (value << 8) | byte;
    }
    return value;
  }

  void put(std::string& bytes, std::size_t at, int width, std::uint32_t value) const {
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (little ? i : width - 1 - i);
      bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
    }
  }
};

// Where an orientation entry keeps its value, and how wide it is.
struct OrientationEntry {
  std::size_t value_at;
  int width;
};

// Calls `visit` for each orientation entry, main image first; false when `exif` is no EXIF block.
bool for_each_orientation(std::string_view exif, ByteOrder& order,
                          const std::function<void(const OrientationEntry&)>& visit) {
  const std::size_t base = exif.starts_with(std::string_view("Exif\0\0", 6)) ? 6 : 0;
  if (exif.size() < base + 8) return false;
  if (exif.substr(base, 2) == "II") {
    order.little = true;
  } else if (exif.substr(base, 2) == "MM") {
    order.little = false;
  } else {
    return false;
  }
  if (order.get(exif, base + 2, 2) != 42) return false;
  std::uint64_t ifd = order.get(exif, base + 4, 4);
  for (int seen = 0; ifd != 0 && seen < kMaxIfds; ++seen) {
    const std::uint64_t at = base + ifd;
    if (at + 2 > exif.size()) break;
    const std::uint64_t entries = order.get(exif, at, 2);
    const std::uint64_t first = at + 2;
    if (first + entries * 12 + 4 > exif.size()) break;
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::size_t entry = first + i * 12;
      if (order.get(exif, entry, 2) != kOrientationTag || order.get(exif, entry + 4, 4) < 1) continue;
      const std::uint32_t type = order.get(exif, entry + 2, 2);
      if (type == kShortType) visit({entry + 8, 2});
      if (type == kLongType) visit({entry + 8, 4});
    }
    ifd = order.get(exif, first + entries * 12, 4);
  }
  return true;
}

}  // namespace

std::optional<std::uint32_t> exif_orientation(std::string_view exif) {
  ByteOrder order;
  std::optional<std::uint32_t> orientation;
  for_each_orientation(exif, order, [&](const OrientationEntry& entry) {
    if (!orientation) orientation = order.get(exif, entry.value_at, entry.width);
  });
  return orientation;
}

bool mark_exif_upright(std::string& exif) {
  ByteOrder order;
  return for_each_orientation(exif, order,
                              [&](const OrientationEntry& entry) { order.put(exif, entry.value_at, entry.width, 1); });
}

std::string orientation_only_exif(std::uint32_t orientation) {
  // Header "MM", 42, the IFD at 8; one entry (SHORT, one value, left-justified in its four bytes);
  // no next IFD.
  std::string exif("MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\0\0\0\0\0\0\0", 26);
  const ByteOrder big{false};
  big.put(exif, 18, 2, orientation);
  return exif;
}

bool exif_holds_only_orientation(std::string_view exif) {
  if (exif.starts_with(std::string_view("Exif\0\0", 6))) exif.remove_prefix(6);
  ByteOrder order;
  if (exif.size() < 8) return false;
  if (exif.substr(0, 2) == "MM") {
    order.little = false;
  } else if (exif.substr(0, 2) != "II") {
    return false;
  }
  if (order.get(exif, 2, 2) != 42) return false;
  const std::uint64_t ifd = order.get(exif, 4, 4);
  // One IFD of one entry, and nothing in the block beyond it.
  if (ifd < 8 || ifd + 18 != exif.size() || order.get(exif, ifd, 2) != 1) return false;
  const std::size_t entry = ifd + 2;
  if (order.get(exif, entry, 2) != kOrientationTag || order.get(exif, entry + 2, 2) != kShortType ||
      order.get(exif, entry + 4, 4) != 1 || order.get(exif, entry + 10, 2) != 0 ||
      order.get(exif, entry + 12, 4) != 0) {
    return false;
  }
  const std::uint32_t value = order.get(exif, entry + 8, 2);
  // Bytes between the header and the IFD could hold anything.
  return value >= 2 && value <= 8 && ifd == 8;
}

}  // namespace kov::engines
