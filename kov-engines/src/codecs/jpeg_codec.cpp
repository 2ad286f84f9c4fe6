/*
 * Encodes and decodes JPEG through the TurboJPEG API, with handles and library-allocated buffers
 * held in unique_ptrs so each return path frees them. open_jpeg creates a decompressor and reads
 * the header; decode_jpeg, jpeg_holds_ink and check_jpeg_decodes start from it and reuse its
 * handle for decompression. Encoding checks the pixel layout, then hands the rows to tjCompress2
 * with 4:2:0 subsampling for colour and gray sampling for one channel. Library failures carry its
 * message as corrupt; layouts it is not given are unsupported.
 */
#include "codecs/jpeg_codec.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "kov/core/try.hpp"

namespace kov::engines {
namespace {

// Lets unique_ptr destroy a TurboJPEG handle on every return path.
struct TjHandleFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjHandleFree>;

struct TjBufferFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// Called with nullptr when no handle could be created, so the text then comes from the library's
// global error.
CodecError tj_error(tjhandle handle) { return CodecError::corrupt(tjGetErrorStr2(handle)); }

// The library takes sizes and strides as int; larger values would not survive the casts below.
constexpr int kMaxSide = std::numeric_limits<int>::max();

// A decompressor over a file whose header has been read.
struct OpenedJpeg {
  TjHandle handle;
  const unsigned char* data = nullptr;
  // unsigned long because that is the size type the TurboJPEG calls take.
  unsigned long size = 0;
  int width = 0;
  int height = 0;
  int colorspace = 0;

  bool ink() const { return colorspace == TJCS_CMYK || colorspace == TJCS_YCCK; }
  bool gray() const { return colorspace == TJCS_GRAY; }
  // CMYK and YCCK files decode to four bytes per pixel, gray to one, the rest to RGB.
  int pixel_format() const { return gray() ? TJPF_GRAY : ink() ? TJPF_CMYK : TJPF_RGB; }
};

// The library's text when the header cannot be read; Corrupt when it gives no pixels (a file cut
// off before its frame header "succeeds" with no size).
[[nodiscard]] std::expected<OpenedJpeg, CodecError> open_jpeg(std::string_view bytes) {
  // `data` points into the caller's bytes, so the result must not outlive them.
  OpenedJpeg jpeg{TjHandle(tjInitDecompress()), reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<unsigned long>(bytes.size())};
  if (!jpeg.handle) return std::unexpected(tj_error(nullptr));
  int subsampling = 0;
  if (tjDecompressHeader3(jpeg.handle.get(), jpeg.data, jpeg.size, &jpeg.width, &jpeg.height, &subsampling,
                          &jpeg.colorspace) != 0) {
    return std::unexpected(tj_error(jpeg.handle.get()));
  }
  // Any header that reads but has a zero or negative side is turned into a Corrupt error.
  if (jpeg.width <= 0 || jpeg.height <= 0) return std::unexpected(CodecError::corrupt("JPEG has no pixels"));
  return jpeg;
}

}  // namespace

[[nodiscard]] std::expected<std::string, CodecError> encode_jpeg(const Picture& picture, std::uint32_t quality) {
  // Checks the Picture's own shape, then encodes through the view overload.
  if (!picture.well_formed() || (picture.channels != 1 && picture.channels != 3)) {
    return std::unexpected(CodecError::unsupported("JPEG input must be gray or RGB"));
  }
  return encode_jpeg(view_of(picture), quality);
}

[[nodiscard]] std::expected<std::string, CodecError> encode_jpeg(const PictureView& pixels, std::uint32_t quality) {
  int format = -1;
  if (pixels.channels == 1 && pixels.pixel_bytes == 1) format = TJPF_GRAY;
  if (pixels.channels == 3 && pixels.pixel_bytes == 3) format = TJPF_RGB;
  // RGBX lets the library skip the fourth byte without a copy.
  if (pixels.channels == 3 && pixels.pixel_bytes == 4) format = TJPF_RGBX;
  if (format < 0) return std::unexpected(CodecError::unsupported("JPEG input must be gray or RGB"));
  if (pixels.width == 0 || pixels.height == 0 || pixels.width > kMaxSide || pixels.height > kMaxSide) {
    return std::unexpected(CodecError::unsupported("JPEG input has no pixels or is too large"));
  }
  // Each row must fit its stride: 100 RGBX pixels need a stride of at least 400.
  if (pixels.pixels == nullptr || pixels.stride < static_cast<std::size_t>(pixels.width) * pixels.pixel_bytes ||
      pixels.stride > static_cast<std::size_t>(kMaxSide)) {
    return std::unexpected(CodecError::unsupported("JPEG input rows do not fit their stride"));
  }
  TjHandle handle(tjInitCompress());
  if (!handle) return std::unexpected(tj_error(nullptr));

  const bool gray = format == TJPF_GRAY;
  // 0 becomes 1 and 250 becomes 100.
  const int q = static_cast<int>(std::clamp<std::uint32_t>(quality, 1, 100));
  // A null output pointer lets the library allocate the buffer.
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const int rc =
      tjCompress2(handle.get(), pixels.pixels, static_cast<int>(pixels.width), static_cast<int>(pixels.stride),
                  static_cast<int>(pixels.height), format, &out, &out_size, gray ? TJSAMP_GRAY : TJSAMP_420, q, 0);
  // Taken before checking rc so the buffer is freed on failure too.
  std::unique_ptr<unsigned char, TjBufferFree> owned(out);
  if (rc != 0) return std::unexpected(tj_error(handle.get()));
  return std::string(reinterpret_cast<const char*>(out), out_size);
}

[[nodiscard]] std::expected<Picture, CodecError> decode_jpeg(std::string_view bytes) {
  const auto jpeg = KOV_TRY(open_jpeg(bytes));
  const int width = jpeg.width;
  const int height = jpeg.height;
  const bool ink = jpeg.ink();
  const bool gray = jpeg.gray();
  // Ink files need four bytes per pixel in the decode buffer even though the Picture gets three.
  const int channels = gray ? 1 : ink ? 4 : 3;
  std::vector<std::uint8_t> decoded(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                    static_cast<std::size_t>(channels));
  // A pitch of 0 means rows are packed at width times the pixel size.
  if (tjDecompress2(jpeg.handle.get(), jpeg.data, jpeg.size, decoded.data(), width, 0, height, jpeg.pixel_format(),
                    0) != 0) {
    return std::unexpected(tj_error(jpeg.handle.get()));
  }

  // Ink pictures still end up with three channels, filled by the conversion below.
  Picture picture{static_cast<std::uint32_t>(width),
                  static_cast<std::uint32_t>(height),
                  static_cast<std::uint8_t>(gray ? 1 : 3),
                  {}};
  if (!ink) {
    picture.pixels = std::move(decoded);
    return picture;
  }
  // Inverted ink: 255 means no ink, so each colour is its value scaled by the black value.
  picture.pixels.resize(picture.row_bytes() * picture.height);
  // With C = 200 and K = 128: (200 × 128 + 127) / 255 = 100.
  for (std::size_t src = 0, dst = 0; src < decoded.size(); src += 4, dst += 3) {
    const unsigned k = decoded[src + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      picture.pixels[dst + c] = static_cast<std::uint8_t>((decoded[src + c] * k + 127) / 255);
    }
  }
  return picture;
}

std::optional<bool> jpeg_holds_ink(std::string_view head) {
  // Only the header is read, so a truncated head is enough.
  const auto jpeg = open_jpeg(head);
  if (!jpeg) return std::nullopt;
  return jpeg->ink();
}

[[nodiscard]] std::expected<void, CodecError> check_jpeg_decodes(std::string_view bytes) {
  const auto jpeg = KOV_TRY(open_jpeg(bytes));
  // The decoder picks the largest scale that fits: an eighth, rounded up.
  const int small_width = (jpeg.width + 7) / 8;
  const int small_height = (jpeg.height + 7) / 8;
  // Sized for the scaled output: a 1000 × 750 RGB file needs 125 × 94 × 3 bytes.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(small_width) * static_cast<std::size_t>(small_height) *
                                   static_cast<std::size_t>(tjPixelSize[jpeg.pixel_format()]));
  // TJFLAG_STOPONWARNING turns warnings such as data cut short into failures.
  if (tjDecompress2(jpeg.handle.get(), jpeg.data, jpeg.size, pixels.data(), small_width, 0, small_height,
                    jpeg.pixel_format(), TJFLAG_STOPONWARNING) != 0) {
    return std::unexpected(tj_error(jpeg.handle.get()));
  }
  return {};
}

}  // namespace kov::engines
