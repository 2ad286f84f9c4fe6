#include "codecs/pdf_image_recompress.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>

#include "codecs/jpeg_codec.hpp"
#include "codecs/picture_resize.hpp"
#include "codecs/pdf_document_impl.hpp"

namespace kov {

namespace {

// Most pixels an image may have to be decoded here. A larger one (or a file that only claims to
// hold one) is left as it is instead of risking the memory of the whole process on it.
constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 28;

std::optional<std::uint32_t> integer_entry(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle value = dict.getKey(key);
  if (!value.isInteger()) return std::nullopt;
  const long long v = value.getIntValue();
  if (v < 0 || v > static_cast<long long>(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The Filter when it is a name, or the only element of a one-element array that is a name.
std::optional<std::string> image_filter_name(QPDFObjectHandle dict) {
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isName()) return filter.getName();
  if (filter.isArray() && filter.getArrayNItems() == 1 && filter.getArrayItem(0).isName()) {
    return filter.getArrayItem(0).getName();
  }
  return std::nullopt;
}

// Collects the first `needed` decoded bytes and then stops the decoding, so a stream that inflates
// far beyond its image's size costs no more memory than the image.
class SampleSink : public Pipeline {
 public:
  // Thrown through the library's decoder, which cleans up after standard exceptions.
  struct Full : std::runtime_error {
    Full() : std::runtime_error("enough samples") {}
  };
  explicit SampleSink(std::size_t needed) : Pipeline("samples", nullptr), needed_(needed) { data_.reserve(needed); }
  void write(unsigned char const* data, size_t len) override {
    const std::size_t take = std::min(len, needed_ - data_.size());
    data_.append(reinterpret_cast<const char*>(data), take);
    if (data_.size() == needed_) throw Full{};
  }
  void finish() override {}
  std::string& data() { return data_; }

 private:
  std::size_t needed_;
  std::string data_;
};

// The first `needed` bytes of the stream as the library decodes it at `level`; none when the
// library cannot undo its filters or the data runs short.
std::optional<std::string> decoded_samples(QPDFObjectHandle stream, qpdf_stream_decode_level_e level,
                                           std::size_t needed) {
  if (level != qpdf_dl_none) {
    // Filters the library does not know would come through undecoded: their bytes are no samples.
    bool filterable = false;
    try {
      filterable = stream.pipeStreamData(nullptr, 0, level, true, false);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (!filterable) return std::nullopt;
  }
  SampleSink sink(needed);
  try {
    stream.pipeStreamData(&sink, nullptr, 0, level, true, false);
  } catch (const std::exception&) {
    // The sink's own stop, or a decoding error: either way the bytes so far decide.
  }
  if (sink.data().size() < needed) return std::nullopt;
  return std::move(sink.data());
}

std::optional<std::pair<int, int>> jpeg_dimensions(const std::string& jpeg) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return std::nullopt;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  const int rc = tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                     static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                                     &colorspace);
  tjDestroy(handle);
  if (rc != 0 || width <= 0 || height <= 0) return std::nullopt;
  return std::pair{width, height};
}

// The image's picture as gray (1) or RGB (3) samples, or none when it cannot be decoded.
std::optional<Picture> decode_image(QPDFObjectHandle stream, std::uint32_t width, std::uint32_t height,
                                    std::uint8_t channels) {
  QPDFObjectHandle dict = stream.getDict();
  const std::optional<std::string> filter = image_filter_name(dict);
  if (filter == "/DCTDecode") {
    const std::shared_ptr<Buffer> raw = stream.getRawStreamData();
    std::string jpeg(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    const auto size = jpeg_dimensions(jpeg);
    if (!size || static_cast<std::uint64_t>(size->first) * static_cast<std::uint64_t>(size->second) > kMaxImagePixels) {
      return std::nullopt;
    }
    auto picture = decode_jpeg(jpeg);
    if (!picture) return std::nullopt;
    return std::move(*picture);
  }
  if (width == 0 || height == 0 || static_cast<std::uint64_t>(width) * height > kMaxImagePixels) return std::nullopt;
  const std::size_t needed = static_cast<std::size_t>(width) * height * channels;
  std::optional<std::string> samples;
  if (filter == "/FlateDecode") {
    samples = decoded_samples(stream, qpdf_dl_generalized, needed);
  } else if (filter) {
    return std::nullopt;
  } else if (dict.hasKey("/Filter")) {
    // A chain of filters: usable only when the library can undo all of them.
    samples = decoded_samples(stream, qpdf_dl_all, needed);
  } else {
    samples = decoded_samples(stream, qpdf_dl_none, needed);
  }
  if (!samples) return std::nullopt;
  Picture picture{width, height, channels, {}};
  picture.pixels.assign(samples->begin(), samples->begin() + static_cast<std::ptrdiff_t>(needed));
  return picture;
}

// The picture with `channels` channels: RGB averaged to gray, or gray spread to RGB.
Picture to_layout(Picture picture, std::uint8_t channels) {
  if (picture.channels == channels) return picture;
  Picture out{picture.width, picture.height, channels, {}};
  const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
  out.pixels.resize(pixels * channels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* src = &picture.pixels[i * picture.channels];
    if (channels == 1) {
      // Rec. 601 luma, as JPEG's own gray conversion weighs the channels.
      out.pixels[i] = static_cast<std::uint8_t>((299u * src[0] + 587u * src[1] + 114u * src[2] + 500u) / 1000u);
    } else {
      std::fill_n(&out.pixels[i * 3], 3, src[0]);
    }
  }
  return out;
}

Picture fit_inside(Picture picture, std::uint32_t max_side) {
  const double factor = std::min(static_cast<double>(max_side) / picture.width,
                                 static_cast<double>(max_side) / picture.height);
  const auto side = [factor](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(v * factor)));
  };
  return resize_triangle(picture, side(picture.width), side(picture.height));
}

enum class Outcome { Skipped, Replaced };

// One object: decides whether it qualifies, and replaces its data when the JPEG is shorter.
std::expected<Outcome, PdfOpError> recompress_one(QPDFObjectHandle object, std::uint32_t max_side,
                                                  std::uint8_t quality) {
  if (!object.isStream()) return Outcome::Skipped;
  QPDFObjectHandle dict = object.getDict();
  if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) return Outcome::Skipped;
  if (integer_entry(dict, "/BitsPerComponent") != 8u) return Outcome::Skipped;
  if (dict.hasKey("/Decode")) return Outcome::Skipped;
  if (QPDFObjectHandle mask = dict.getKey("/ImageMask"); mask.isBool() && mask.getBoolValue()) return Outcome::Skipped;
  QPDFObjectHandle space = dict.getKey("/ColorSpace");
  if (space.isIndirect() || !space.isName()) return Outcome::Skipped;
  std::uint8_t channels = 0;
  if (space.getName() == "/DeviceGray") channels = 1;
  if (space.getName() == "/DeviceRGB") channels = 3;
  if (channels == 0) return Outcome::Skipped;
  const std::optional<std::uint32_t> width = integer_entry(dict, "/Width");
  const std::optional<std::uint32_t> height = integer_entry(dict, "/Height");
  if (!width || !height) return Outcome::Skipped;

  std::optional<Picture> picture = decode_image(object, *width, *height, channels);
  if (!picture || picture->width == 0 || picture->height == 0) return Outcome::Skipped;
  if (std::max(*width, *height) > max_side) *picture = fit_inside(std::move(*picture), max_side);
  *picture = to_layout(std::move(*picture), channels);

  auto jpeg = encode_jpeg(*picture, quality);
  if (!jpeg) return std::unexpected(PdfOpError::failed(std::move(jpeg.error())));
  if (jpeg->size() >= object.getRawStreamData()->getSize()) return Outcome::Skipped;

  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(picture->width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(picture->height));
  object.replaceStreamData(*jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  // Already as compact as it gets: the writer leaves it exactly as it is.
  object.setFilterOnWrite(false);
  return Outcome::Replaced;
}

}  // namespace

std::expected<void, PdfOpError> recompress_pdf_images(PdfDocument& document, std::uint32_t max_side,
                                                      std::uint8_t quality, const PdfCancelCheck& cancel) {
  QPDF& q = *document.impl().qpdf;
  std::vector<QPDFObjectHandle> objects;
  try {
    objects = q.getAllObjects();
  } catch (const std::exception&) {
    return {};  // nothing can be visited, so nothing changes
  }
  std::sort(objects.begin(), objects.end(),
            [](QPDFObjectHandle& a, QPDFObjectHandle& b) { return a.getObjGen() < b.getObjGen(); });
  for (QPDFObjectHandle& object : objects) {
    if (cancel && cancel()) return std::unexpected(PdfOpError::cancelled());
    std::expected<Outcome, PdfOpError> outcome = Outcome::Skipped;
    try {
      outcome = recompress_one(object, max_side, quality);
    } catch (const std::exception&) {
      // Damaged objects and pictures too large for memory are left as they are.
      outcome = Outcome::Skipped;
    }
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome == Outcome::Replaced) document.impl().edited = true;
  }
  return {};
}

}  // namespace kov
