#pragma once
// A JPEG file's metadata removed without decoding it: the marker segments that tell where, when
// and with what the picture was made (EXIF with its GPS and thumbnail, XMP, IPTC, comments, other
// applications' blocks, a JFIF thumbnail, pictures appended after the end marker) are left out;
// everything a decoder reads is copied byte for byte, so the pixels stay the source's own and the
// file can only shrink. What says how the samples are to be read stays, and only as much of it as a
// decoder reads: a colour profile that is one, Adobe's colour-transform block at its standard
// length, and an orientation other than upright, kept in an EXIF block that holds nothing else.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/codec_error.hpp"

namespace kov::engines {

struct JpegWithoutMetadata {
  std::string bytes;
  // The orientation the removed EXIF block gave (1 to 8 when valid); none without one.
  std::optional<std::uint32_t> orientation;
};

// Bytes between segments that belong to none (a decoder skips them with a warning) are left out.
// Corrupt when the data is not a whole JPEG: no start marker, a segment or the data running past
// the end, no frame or scan, or no end marker.
[[nodiscard]] std::expected<JpegWithoutMetadata, CodecError> strip_jpeg_metadata(std::string_view jpeg);

// What a JPEG still holds that tells about its making ("EXIF", "XMP", "IPTC", "a comment", ...):
// any application block but plain JFIF, a colour profile, Adobe's block at its standard length and
// an orientation-only EXIF block; a comment; data after the end marker. None when it holds nothing
// of that; the structure's fault when its segments cannot be followed.
std::optional<std::string> jpeg_metadata_left(std::string_view jpeg);

}  // namespace kov::engines
