#pragma once
// A PNG file's metadata removed without decoding it: the chunks that tell about its making (EXIF,
// text in any of its three forms, the time stamp, and any chunk of an application's own) are left
// out; every chunk a decoder draws the picture from is copied byte for byte, its check value
// included, so the pixels stay the source's own and the file can only shrink. Colour and geometry
// chunks (profile, gamma, chromaticities, sRGB, physical size, transparency, animation control)
// stay, and so does an orientation other than upright, in an EXIF chunk that holds nothing else.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/codec_error.hpp"

namespace kov::engines {

struct PngWithoutMetadata {
  std::string bytes;
  // The orientation the removed EXIF chunk gave (1 to 8 when valid); none without one.
  std::optional<std::uint32_t> orientation;
};

// An ancillary chunk whose check value is wrong is left out, as decoders ignore it. Corrupt when
// the data is no whole PNG: no signature, no header chunk first, a chunk running past the end, a
// critical chunk damaged or unknown, or no end chunk.
[[nodiscard]] std::expected<PngWithoutMetadata, CodecError> strip_png_metadata(std::string_view png);

// What a PNG still holds that tells about its making ("EXIF", "a text chunk", "a time stamp", ...):
// an EXIF chunk that holds more than an orientation, any chunk that is neither picture nor colour
// nor geometry, data after the end chunk. None when it holds nothing of that; the structure's fault
// when its chunks cannot be followed.
std::optional<std::string> png_metadata_left(std::string_view png);

}  // namespace kov::engines
