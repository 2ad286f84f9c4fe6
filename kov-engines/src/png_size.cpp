#include "png_size.hpp"

#include <png.h>

namespace kov {

std::optional<FrameSize> read_png_size(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Reads the signature and IHDR only; the pixels are never decoded.
  const bool ok = png_image_begin_read_from_file(&image, path.c_str()) != 0;
  const FrameSize size{image.width, image.height};
  png_image_free(&image);
  if (!ok || size.width == 0 || size.height == 0) return std::nullopt;
  return size;
}

}  // namespace kov
