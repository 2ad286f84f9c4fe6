#pragma once
// JPEG files in memory, through libjpeg-turbo. Data errors carry the library's own text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "codecs/codec_error.hpp"
#include "codecs/picture.hpp"

namespace kov::engines {

// A baseline JPEG of a gray (1 channel) or RGB (3 channels) picture. Quality on the 1..100 scale:
// 0 counts as 1, anything above 100 as 100.
[[nodiscard]] std::expected<std::string, CodecError> encode_jpeg(const Picture& picture, std::uint32_t quality);

// The same from pixels held elsewhere: gray, RGB, or RGB with a fourth byte that is not used,
// encoded where they lie; the file is the same as for a Picture of those samples.
[[nodiscard]] std::expected<std::string, CodecError> encode_jpeg(const PictureView& pixels, std::uint32_t quality);

// Gray JPEGs decode to 1 channel, everything else to RGB; CMYK and YCCK files (stored inverted,
// as Adobe writes them) are converted to RGB.
[[nodiscard]] std::expected<Picture, CodecError> decode_jpeg(std::string_view bytes);

// Whether a JPEG's samples are printing ink (CMYK or YCCK) rather than light, from its header
// alone: `head` is the file's start, up to and past its frame header. None when no header can be
// read from it.
std::optional<bool> jpeg_holds_ink(std::string_view head);

// Whether a whole JPEG decodes without an error or a warning (data cut short, a damaged scan), read
// at an eighth of its size: every coefficient is still read, at a small part of the memory.
[[nodiscard]] std::expected<void, CodecError> check_jpeg_decodes(std::string_view bytes);

}  // namespace kov::engines
