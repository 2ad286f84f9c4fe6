#pragma once
// PNG files through libpng: writing a picture, and reading only a file's pixel size.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "codecs/codec_error.hpp"
#include "codecs/picture.hpp"

namespace kov::engines {

// An 8-bit PNG with the picture's channels (gray, gray + alpha, RGB or RGBA). Data errors carry
// libpng's text.
[[nodiscard]] std::expected<std::string, CodecError> encode_png(const Picture& picture);

// The size in a PNG's header; the pixel data is not read.
[[nodiscard]] std::expected<PixelSize, CodecError> png_size(std::string_view bytes);
[[nodiscard]] std::expected<PixelSize, CodecError> png_file_size(const std::filesystem::path& path);

}  // namespace kov::engines
