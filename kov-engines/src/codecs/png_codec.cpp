/*
 * Wraps libpng's simplified API. PngImage owns one png_image, frees it on every return path and
 * turns the library's message into a CodecError. encode_png checks the picture's shape, maps its
 * channel count to a libpng format, and writes the file in one call into a buffer sized by the
 * library's bound. png_size and png_file_size only begin a read, which parses the header, and then
 * report the width and height.
 */
#include "codecs/png_codec.hpp"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>

#include "kov/engines/engine_error.hpp"

namespace kov::engines {
namespace {

// The simplified libpng API keeps its longjmp error handling inside the library, so no C++ frame
// is ever jumped over; failures come back as a flag and image.message.
struct PngImage {
  png_image image{};
  // The version field must be set before any simplified-API call, or libpng rejects the structure.
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;

  // An empty message falls back to generic text.
  CodecError error() const { return CodecError::corrupt(image.message[0] != '\0' ? image.message : "PNG error"); }
};

// Counts outside 1 to 3 map to RGBA; encode_png reaches this only with a well-formed picture, so
// that case is 4.
png_uint_32 png_format_for(std::uint8_t channels) {
  switch (channels) {
    case 1: return PNG_FORMAT_GRAY;
    case 2: return PNG_FORMAT_GA;
    case 3: return PNG_FORMAT_RGB;
    default: return PNG_FORMAT_RGBA;
  }
}

}  // namespace

[[nodiscard]] std::expected<std::string, CodecError> encode_png(const Picture& picture) {
  if (!picture.well_formed() || picture.width == 0 || picture.height == 0) {
    return std::unexpected(CodecError::unsupported("PNG input has no pixels or a wrong size"));
  }
  // The stride is handed to libpng as a signed 32-bit value, so a longer row is refused rather
  // than truncated.
  if (picture.row_bytes() > static_cast<std::size_t>(std::numeric_limits<png_int_32>::max())) {
    return std::unexpected(CodecError::unsupported("PNG input is too wide"));
  }
  PngImage png;
  png.image.width = picture.width;
  png.image.height = picture.height;
  png.image.format = png_format_for(picture.channels);
  const auto stride = static_cast<png_int_32>(picture.row_bytes());

  // The library's own bound on the file size, so one pass is enough.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png.image);
  std::string out(size, '\0');
  // The 0 asks for no conversion to 8 bit, which the samples already are; on success, size is
  // updated to the bytes actually written.
  if (!png_image_write_to_memory(&png.image, out.data(), &size, 0, picture.pixels.data(), stride, nullptr)) {
    return std::unexpected(png.error());
  }
  // Shrinks the buffer from the library's bound to the written length.
  out.resize(size);
  return out;
}

[[nodiscard]] std::expected<PixelSize, CodecError> png_size(std::string_view bytes) {
  PngImage png;
  if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size())) {
    return std::unexpected(png.error());
  }
  return PixelSize{png.image.width, png.image.height};
}

[[nodiscard]] std::expected<PixelSize, CodecError> png_file_size(const std::filesystem::path& path) {
  // The "e" mode letter asks glibc for close-on-exec. png is declared after file, so it is
  // destroyed first and the image is freed before the stream is closed.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
  if (!file) return std::unexpected(CodecError::io(errno_code(errno).message()));
  PngImage png;
  if (!png_image_begin_read_from_stdio(&png.image, file.get())) return std::unexpected(png.error());
  return PixelSize{png.image.width, png.image.height};
}

}  // namespace kov::engines
