#pragma once
// A WebP file's metadata removed without decoding it: the EXIF and XMP chunks, and any chunk of an
// application's own, are left out of the container; the picture's chunks (every frame of an
// animation, its alpha, its colour profile) are copied byte for byte, so the pixels stay the
// source's own and the file can only shrink. The extended header's flags are set to match what
// stays; an orientation other than upright stays, in an EXIF chunk that holds nothing else.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/codec_error.hpp"

namespace kov::engines {

struct WebpWithoutMetadata {
  std::string bytes;
  // The orientation the removed EXIF chunk gave (1 to 8 when valid); none without one.
  std::optional<std::uint32_t> orientation;
};

// Corrupt when the data is no whole WebP: no RIFF/WEBP header, a chunk running past the container's
// end, an extended header too short, or no picture chunk.
[[nodiscard]] std::expected<WebpWithoutMetadata, CodecError> strip_webp_metadata(std::string_view webp);

// What a WebP still holds that tells about its making ("EXIF", "XMP", ...): an EXIF chunk that holds
// more than an orientation, an XMP chunk, any chunk that is no part of the picture (inside an
// animation's frames too), data after the container. None when it holds nothing of that; the
// structure's fault when its chunks cannot be followed.
std::optional<std::string> webp_metadata_left(std::string_view webp);

}  // namespace kov::engines
