/*
 * Reports the first kind of metadata a still HEIF file carries, or none when it holds only picture
 * boxes. heif_metadata_left walks the top-level boxes with for_each_box and flags any box outside
 * the picture set. Inside each meta box it walks the children and hands the item information box
 * to items_left, which reads each infe entry's item type. Later boxes are skipped once something
 * is found. A top-level box that runs past the file gives "a HEIF cut short", and a file with no
 * ftyp and nothing found is "no HEIF structure".
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

#include "codecs/metadata_left.hpp"

namespace kov::engines {

namespace {

// Top-level boxes of a still HEIF picture: its brands, its items and their data, and padding.
constexpr std::array<std::string_view, 5> kPictureBoxes = {"ftyp", "meta", "mdat", "free", "skip"};

// Most significant byte first, up to 8 bytes; the caller checks that `at + width` is within
// `bytes`.
std::uint64_t big_endian(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

struct Box {
  std::string_view type;
  std::string_view body;
};

// Calls `visit` for every box in `boxes`; false when one runs past the end.
bool for_each_box(std::string_view boxes, const std::function<void(const Box&)>& visit) {
  std::size_t at = 0;
  while (at < boxes.size()) {
    if (boxes.size() - at < 8) return false;
    // The 32-bit size counts the whole box, header included.
    std::uint64_t size = big_endian(boxes, at, 4);
    std::size_t header = 8;
    // Size 1 means a 64-bit size follows the type, making a 16-byte header.
    if (size == 1) {
      if (boxes.size() - at < 16) return false;
      size = big_endian(boxes, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = boxes.size() - at;
    }
    // A size below the header would make the body's length wrap, and a size of 0 after this point
    // could not happen, so the loop always advances.
    if (size < header || size > boxes.size() - at) return false;
    visit({boxes.substr(at + 4, 4), boxes.substr(at + header, size - header)});
    at += size;
  }
  return true;
}

// What the item information box lists that is metadata: EXIF, MIME (XMP) and URI items.
std::optional<std::string> items_left(std::string_view iinf) {
  if (iinf.size() < 4) return "a HEIF cut short";
  // The first byte is the full box's version; its three flag bytes follow, then the entry count,
  // then the entries.
  const std::size_t count_width = iinf[0] == 0 ? 2 : 4;  // version 0 counts in 16 bits
  if (iinf.size() < 4 + count_width) return "a HEIF cut short";
  std::optional<std::string> left;
  const bool whole = for_each_box(iinf.substr(4 + count_width), [&](const Box& box) {
    if (left || box.type != "infe" || box.body.size() < 4) return;
    const auto version = static_cast<std::uint8_t>(box.body[0]);
    if (version < 2) return;  // old entries name no item type
    // Version 2 has a 16-bit item ID, later versions a 32-bit one; a 2-byte protection index
    // follows, then the type. For version 2 the type starts at 4 + 2 + 2 = 8.
    const std::size_t type_at = 4 + (version == 2 ? 2 : 4) + 2;
    if (box.body.size() < type_at + 4) {
      left = "a HEIF cut short";
      return;
    }
    const std::string_view type = box.body.substr(type_at, 4);
    if (type == "Exif") left = "EXIF";
    if (type == "mime") left = "XMP";
    if (type == "uri ") left = "a URI item";
  });
  if (!whole) return "a HEIF cut short";
  return left;
}

}  // namespace

std::optional<std::string> heif_metadata_left(std::string_view heif) {
  std::optional<std::string> left;
  bool typed = false;
  const bool whole = for_each_box(heif, [&](const Box& box) {
    if (left) return;
    if (box.type == "ftyp") typed = true;
    // Anything but the five picture boxes counts as metadata, whatever it holds.
    if (std::ranges::find(kPictureBoxes, box.type) == kPictureBoxes.end()) {
      left = "a box of an application's own";
      return;
    }
    if (box.type != "meta") return;
    if (box.body.size() < 4) {
      left = "a HEIF cut short";
      return;
    }
    // meta is a full box, so its four version and flag bytes come before the child boxes.
    const bool meta_whole = for_each_box(box.body.substr(4), [&](const Box& inner) {
      if (!left && inner.type == "iinf") left = items_left(inner.body);
    });
    if (!meta_whole && !left) left = "a HEIF cut short";
  });
  if (!whole) return "a HEIF cut short";
  if (!typed && !left) return "no HEIF structure";
  return left;
}

}  // namespace kov::engines
