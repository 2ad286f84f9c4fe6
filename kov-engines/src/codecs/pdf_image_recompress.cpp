#include "codecs/pdf_image_recompress.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>

#include "codecs/jpeg_codec.hpp"
#include "codecs/pdf_document_impl.hpp"
#include "codecs/picture_resize.hpp"
#include "codecs/worker_pool.hpp"
#include "kov/core/try.hpp"

namespace kov::engines {

namespace {

// Most pixels an image may have to be decoded here. A larger one (or a file that only claims to
// hold one) is left as it is instead of risking the memory of the whole process on it.
constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 28;

// Most images worked on at once, whatever the number of cores: each thread holds (and its memory
// arena keeps) a decoded picture; a fourth brought no speed, only memory.
constexpr unsigned kMaxRecompressWorkers = 3;

// The decoded pictures out at once are kept to this share of the source's size (but always allow
// this much, and always one image), so the whole job stays near twice the file.
constexpr std::size_t kMinPictureBudget = std::size_t{64} << 20;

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
  const int rc =
      tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(jpeg.data()),
                          static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling, &colorspace);
  tjDestroy(handle);
  if (rc != 0 || width <= 0 || height <= 0) return std::nullopt;
  return std::pair{width, height};
}

// What a worker needs to re-encode one image, copied out of the document on the calling thread
// (the object library is not safe to use from several threads).
struct ImageWork {
  std::string jpeg;  // the stream's JPEG file, for a DCTDecode image
  Picture samples;   // else its decoded samples
  bool is_jpeg = false;
  std::uint32_t dict_width = 0;
  std::uint32_t dict_height = 0;
  std::uint8_t channels = 0;     // 1 for DeviceGray, 3 for DeviceRGB
  std::size_t current_size = 0;  // the stream's content bytes as the file holds them
};

// The new content of an image that shrank.
struct Replacement {
  std::string jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// None: the image stays as it is. Failed: the JPEG encoder's own error.
using WorkResult = std::expected<std::optional<Replacement>, PdfOpError>;

// The stream's content bytes as stored (no filter undone), into a string.
class StringSink : public Pipeline {
 public:
  StringSink() : Pipeline("content", nullptr) {}
  void write(unsigned char const* data, size_t len) override { data_.append(reinterpret_cast<const char*>(data), len); }
  void finish() override {}
  std::string& data() { return data_; }

 private:
  std::string data_;
};

// Counts the stream's content bytes as stored, without holding them.
class CountSink : public Pipeline {
 public:
  CountSink() : Pipeline("count", nullptr) {}
  void write(unsigned char const*, size_t len) override { count_ += len; }
  void finish() override {}
  std::size_t count() const { return count_; }

 private:
  std::size_t count_ = 0;
};

// The image's samples as gray (1) or RGB (3) bytes, or its JPEG file; none when it cannot be
// decoded here.
std::optional<ImageWork> take_image(QPDFObjectHandle stream, std::uint32_t width, std::uint32_t height,
                                    std::uint8_t channels) {
  QPDFObjectHandle dict = stream.getDict();
  ImageWork work;
  work.dict_width = width;
  work.dict_height = height;
  work.channels = channels;
  const std::optional<std::string> filter = image_filter_name(dict);
  if (filter == "/DCTDecode") {
    StringSink raw;
    if (!stream.pipeStreamData(&raw, nullptr, 0, qpdf_dl_none)) return std::nullopt;
    work.jpeg = std::move(raw.data());
    work.is_jpeg = true;
    work.current_size = work.jpeg.size();
    return work;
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
  work.samples = Picture{width, height, channels, {}};
  work.samples.pixels.assign(samples->begin(), samples->begin() + static_cast<std::ptrdiff_t>(needed));
  samples.reset();
  CountSink stored;
  if (!stream.pipeStreamData(&stored, nullptr, 0, qpdf_dl_none)) return std::nullopt;
  work.current_size = stored.count();
  return work;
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
  const double factor =
      std::min(static_cast<double>(max_side) / picture.width, static_cast<double>(max_side) / picture.height);
  const auto side = [factor](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(v * factor)));
  };
  return resize_triangle(picture, side(picture.width), side(picture.height));
}

// Whether the object is an image this can re-encode, and its samples' layout: 1 for DeviceGray,
// 3 for DeviceRGB. Reads only the dictionary.
std::optional<std::uint8_t> qualifying_channels(QPDFObjectHandle object) {
  if (!object.isStream()) return std::nullopt;
  QPDFObjectHandle dict = object.getDict();
  if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) return std::nullopt;
  if (integer_entry(dict, "/BitsPerComponent") != 8u) return std::nullopt;
  if (dict.hasKey("/Decode")) return std::nullopt;
  if (QPDFObjectHandle mask = dict.getKey("/ImageMask"); mask.isBool() && mask.getBoolValue()) return std::nullopt;
  QPDFObjectHandle space = dict.getKey("/ColorSpace");
  if (space.isIndirect() || !space.isName()) return std::nullopt;
  if (space.getName() == "/DeviceGray") return std::uint8_t{1};
  if (space.getName() == "/DeviceRGB") return std::uint8_t{3};
  return std::nullopt;
}

// The pixel work of one image, on a worker: decode a JPEG, scale, convert, encode, and keep the
// result only when it is strictly shorter than what the file holds.
[[nodiscard]] WorkResult reencode(ImageWork work, std::uint32_t max_side, std::uint8_t quality) {
  Picture picture;
  if (work.is_jpeg) {
    const auto size = jpeg_dimensions(work.jpeg);
    if (!size || static_cast<std::uint64_t>(size->first) * static_cast<std::uint64_t>(size->second) > kMaxImagePixels) {
      return std::nullopt;
    }
    auto decoded = decode_jpeg(work.jpeg);
    if (!decoded) return std::nullopt;
    work.jpeg = std::string();
    picture = std::move(*decoded);
  } else {
    picture = std::move(work.samples);
  }
  if (picture.width == 0 || picture.height == 0) return std::nullopt;
  if (std::max(work.dict_width, work.dict_height) > max_side) picture = fit_inside(std::move(picture), max_side);
  picture = to_layout(std::move(picture), work.channels);

  auto jpeg = encode_jpeg(picture, quality);
  if (!jpeg) return std::unexpected(PdfOpError::failed(std::move(jpeg.error().detail)));
  if (jpeg->size() >= work.current_size) return std::nullopt;
  return Replacement{std::move(*jpeg), picture.width, picture.height};
}

// The new JPEG in place of the image's content; the writer leaves it exactly as it is.
void replace_image(QPDFObjectHandle object, const Replacement& replacement) {
  QPDFObjectHandle dict = object.getDict();
  dict.replaceKey("/Width", QPDFObjectHandle::newInteger(replacement.width));
  dict.replaceKey("/Height", QPDFObjectHandle::newInteger(replacement.height));
  object.replaceStreamData(replacement.jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
  object.setFilterOnWrite(false);
}

// An image handed to a worker, in the order of the objects.
struct Pending {
  QPDFObjectHandle object;
  std::future<WorkResult> result;
  std::uint64_t picture_bytes;  // the decoded picture's size as the dictionary tells it
};

unsigned default_workers() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxRecompressWorkers); }

}  // namespace

[[nodiscard]] std::expected<void, PdfOpError> recompress_pdf_images(PdfDocument& document, std::uint32_t max_side,
                                                                    std::uint8_t quality,
                                                                    const PdfCancelCheck& cancel) {
  return recompress_pdf_images(document, max_side, quality, cancel, default_workers());
}

[[nodiscard]] std::expected<void, PdfOpError> recompress_pdf_images(PdfDocument& document, std::uint32_t max_side,
                                                                    std::uint8_t quality, const PdfCancelCheck& cancel,
                                                                    unsigned workers) {
  QPDF& q = *document.impl().qpdf;
  std::vector<QPDFObjectHandle> objects;
  try {
    objects = q.getAllObjects();
  } catch (const std::exception&) {
    return {};  // nothing can be visited, so nothing changes
  }
  std::sort(objects.begin(), objects.end(),
            [](QPDFObjectHandle& a, QPDFObjectHandle& b) { return a.getObjGen() < b.getObjGen(); });
  workers = std::max(workers, 1u);

  // The object library is used on this thread only: it picks the images and copies their data
  // out, workers do the pixel work, and the results are put back here in object order, so the
  // document ends exactly as one image after the other would leave it. At most `workers` images
  // are out at once, which bounds the memory of the pictures being worked on.
  std::optional<WorkerPool> pool;  // started with the first image
  std::deque<Pending> pending;
  const std::uint64_t budget = std::max<std::uint64_t>(document.impl().bytes->size() * 3 / 4, kMinPictureBudget);
  std::uint64_t out_bytes = 0;  // picture_bytes of the pending images
  // Puts the oldest image's result back; an encoder failure ends the whole operation there.
  const auto settle_oldest = [&]() -> std::expected<void, PdfOpError> {
    Pending done = std::move(pending.front());
    pending.pop_front();
    out_bytes -= done.picture_bytes;
    const std::optional<Replacement> replacement = KOV_TRY(done.result.get());
    if (!replacement) return {};
    try {
      replace_image(done.object, *replacement);
      document.impl().edited = true;
    } catch (const std::exception&) {
      // A damaged object is left as it is.
    }
    return {};
  };
  const auto settle_all = [&]() -> std::expected<void, PdfOpError> {
    while (!pending.empty()) KOV_TRY(settle_oldest());
    return {};
  };

  for (QPDFObjectHandle& object : objects) {
    if (cancel && cancel()) {
      // What was handed out before the cancel belongs to the objects before it: it is put back.
      KOV_TRY(settle_all());
      return std::unexpected(PdfOpError::cancelled());
    }
    std::optional<ImageWork> work;
    std::uint64_t picture_bytes = 0;
    try {
      const std::optional<std::uint8_t> channels = qualifying_channels(object);
      if (!channels) continue;
      QPDFObjectHandle dict = object.getDict();
      const std::optional<std::uint32_t> width = integer_entry(dict, "/Width");
      const std::optional<std::uint32_t> height = integer_entry(dict, "/Height");
      if (!width || !height) continue;
      // A free worker and room in the budget first, so no more pictures are held than that.
      picture_bytes = std::uint64_t{*width} * *height * *channels;
      while (!pending.empty() && (pending.size() >= workers || out_bytes + picture_bytes > budget)) {
        KOV_TRY(settle_oldest());
      }
      work = take_image(object, *width, *height, *channels);
    } catch (const std::exception&) {
      // Damaged objects and pictures too large for memory are left as they are.
      continue;
    }
    if (!work) continue;
    if (!pool) pool.emplace(workers);
    auto promise = std::make_shared<std::promise<WorkResult>>();
    pending.push_back(Pending{object, promise->get_future(), picture_bytes});
    out_bytes += picture_bytes;
    pool->submit([promise, max_side, quality, job = std::move(*work)]() mutable {
      try {
        promise->set_value(reencode(std::move(job), max_side, quality));
      } catch (const std::exception&) {
        promise->set_value(std::optional<Replacement>{});  // too large for memory: left as it is
      }
    });
  }
  return settle_all();
}

}  // namespace kov::engines
