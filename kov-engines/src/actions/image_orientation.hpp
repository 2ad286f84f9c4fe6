#pragma once
// Whether a source may carry an orientation that turns its picture, told from its container
// without decoding it: PNG and WebP only through the orientation in their EXIF block; GIF, BMP,
// HEIC and AVIF never (the HEIF reader turns the picture itself).

#include <filesystem>

#include "kov/core/format.hpp"

namespace kov::engines {

// True when the source has, or may have, an orientation other than upright: always for JPEG and
// TIFF (whose loaders can turn the picture themselves) and for a file that cannot be read here.
bool may_carry_orientation(const std::filesystem::path& input, core::Format format);

}  // namespace kov::engines
