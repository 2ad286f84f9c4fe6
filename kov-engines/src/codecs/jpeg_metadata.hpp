#pragma once
// A JPEG file's metadata removed without decoding it: the marker segments that tell where, when
// and with what the picture was made (EXIF with its GPS and thumbnail, XMP, IPTC, comments, other
// applications' blocks, a JFIF thumbnail, pictures appended after the end marker) are left out;
// everything a decoder reads is copied byte for byte, so the pixels stay the source's own and the
// file can only shrink. The colour profile and Adobe's colour-transform block stay: they say how
// the samples are to be read, not who made them.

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

// Corrupt when the data is not a whole JPEG: no start marker, a segment or the data running past
// the end, no frame or scan, or no end marker.
[[nodiscard]] std::expected<JpegWithoutMetadata, CodecError> strip_jpeg_metadata(std::string_view jpeg);

}  // namespace kov::engines
