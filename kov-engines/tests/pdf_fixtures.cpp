#include "pdf_fixtures.hpp"

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <jpeglib.h>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

namespace kov::testing {

namespace {

std::string deflate(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 9) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  out.resize(size);
  return out;
}

// PNG "Up" prediction: each row gets the filter byte 2 and holds its difference to the row above.
std::string png_up_predict(const std::string& samples, std::size_t row_bytes) {
  std::string out;
  for (std::size_t row = 0; row * row_bytes < samples.size(); ++row) {
    out.push_back('\x02');
    for (std::size_t i = 0; i < row_bytes; ++i) {
      const auto cur = static_cast<unsigned char>(samples[row * row_bytes + i]);
      const auto up = row == 0 ? 0u : static_cast<unsigned char>(samples[(row - 1) * row_bytes + i]);
      out.push_back(static_cast<char>(static_cast<unsigned char>(cur - up)));
    }
  }
  return out;
}

std::string ascii85(const std::string& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 4) {
    const std::size_t n = std::min<std::size_t>(4, data.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0u);
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    out.append(group, n + 1);
  }
  return out + "~>";
}

std::string dct(const std::string& samples, const FixtureImage& image) {
  std::string out;
  Pl_String sink("jpeg", nullptr, out);
  const J_COLOR_SPACE space = image.channels == 1 ? JCS_GRAYSCALE : image.channels == 4 ? JCS_CMYK : JCS_RGB;
  Pl_DCT jpeg("dct", &sink, image.width, image.height, image.channels, space);
  jpeg.write(reinterpret_cast<const unsigned char*>(samples.data()), samples.size());
  jpeg.finish();
  return out;
}

}  // namespace

std::string fixture_samples(std::uint32_t width, std::uint32_t height, std::uint8_t channels) {
  // Smooth gradients and a coarse checker with a little grain, roughly like a photograph: lossless
  // filters keep most of the grain, JPEG does not.
  std::string s;
  s.reserve(static_cast<std::size_t>(width) * height * channels);
  std::uint32_t state = 99;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::uint8_t c = 0; c < channels; ++c) {
        state = state * 1103515245u + 12345u;
        const std::uint32_t grain = (state >> 24) % 12;
        const std::uint32_t v = (x * 200 / std::max(width, 1u) + y * 40 * (c + 1) / std::max(height, 1u) +
                                 ((x / 64 + y / 64) % 2) * 10 + grain) % 256;
        s.push_back(static_cast<char>(v));
      }
    }
  }
  return s;
}

std::string noise_samples(std::size_t count) {
  std::string s(count, '\0');
  std::uint32_t state = 12345;
  for (char& c : s) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return s;
}

PdfFixture::PdfFixture() : q_(std::make_unique<QPDF>()) {
  q_->emptyPDF();
  font_ = q_->makeIndirectObject(
                QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"))
              .getObjectID();
}

PdfFixture::~PdfFixture() = default;

QPDF& PdfFixture::qpdf() { return *q_; }

PdfFixture& PdfFixture::page(const std::string& text, double width, double height, const std::string& extra,
                             bool media) {
  QPDFObjectHandle pages = q_->getRoot().getKey("/Pages");
  std::string dict = "<< /Type /Page " + extra;
  if (media && extra.find("/MediaBox") == std::string::npos) {
    dict += " /MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) + "]";
  }
  dict += " >>";
  QPDFObjectHandle page = q_->makeIndirectObject(QPDFObjectHandle::parse(dict));
  std::string content;
  if (!text.empty()) {
    content = "BT /F1 18 Tf 72 " + std::to_string(height - 100) + " Td (" + text + ") Tj ET";
  }
  page.replaceKey("/Parent", pages);
  page.replaceKey("/Contents", q_->newStream(content));
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /Font << >> >>");
  resources.getKey("/Font").replaceKey("/F1", q_->getObject(font_, 0));
  page.replaceKey("/Resources", resources);
  pages.getKey("/Kids").appendItem(page);
  pages.replaceKey("/Count", QPDFObjectHandle::newInteger(pages.getKey("/Kids").getArrayNItems()));
  return *this;
}

int PdfFixture::image_page(const FixtureImage& image, double width, double height) {
  const std::string samples =
      image.noise ? noise_samples(static_cast<std::size_t>(image.width) * image.height * image.channels)
                  : fixture_samples(image.width, image.height, image.channels);
  std::string color = image.color_space;
  if (color.empty()) color = image.channels == 1 ? "/DeviceGray" : image.channels == 4 ? "/DeviceCMYK" : "/DeviceRGB";
  std::string dict = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                     std::to_string(image.height) + " /ColorSpace " + color + " /BitsPerComponent 8 " + image.extra;
  std::string data;
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * image.channels;
  switch (image.encoding) {
    case FixtureImage::Encoding::Raw: data = samples; break;
    case FixtureImage::Encoding::Flate:
      data = deflate(samples);
      dict += " /Filter /FlateDecode";
      break;
    case FixtureImage::Encoding::FlatePredicted:
      data = deflate(png_up_predict(samples, row_bytes));
      dict += " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Colors " + std::to_string(image.channels) +
              " /BitsPerComponent 8 /Columns " + std::to_string(image.width) + " >>";
      break;
    case FixtureImage::Encoding::Dct:
      data = dct(samples, image);
      dict += " /Filter /DCTDecode";
      break;
    case FixtureImage::Encoding::A85Flate:
      data = ascii85(deflate(samples));
      dict += " /Filter [/ASCII85Decode /FlateDecode]";
      break;
  }
  if (!image.data.empty()) data = image.data;
  dict += " >>";
  QPDFObjectHandle xobject = q_->newStream(data);
  xobject.replaceDict(QPDFObjectHandle::parse(q_.get(), dict));
  xobject.getDict().replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data.size())));
  // Keep the encoding exactly as built when the fixture is written.
  xobject.setFilterOnWrite(false);

  QPDFObjectHandle pages = q_->getRoot().getKey("/Pages");
  QPDFObjectHandle page = q_->makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) + "] >>"));
  page.replaceKey("/Parent", pages);
  page.replaceKey("/Contents", q_->newStream("q " + std::to_string(width) + " 0 0 " + std::to_string(height) +
                                             " 0 0 cm /Im0 Do Q"));
  QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
  resources.getKey("/XObject").replaceKey("/Im0", xobject);
  page.replaceKey("/Resources", resources);
  pages.getKey("/Kids").appendItem(page);
  pages.replaceKey("/Count", QPDFObjectHandle::newInteger(pages.getKey("/Kids").getArrayNItems()));
  return xobject.getObjectID();
}

PdfFixture& PdfFixture::pages_entries(const std::string& entries) {
  QPDFObjectHandle pages = q_->getRoot().getKey("/Pages");
  QPDFObjectHandle add = QPDFObjectHandle::parse("<< " + entries + " >>");
  for (const auto& key : add.getKeys()) pages.replaceKey(key, add.getKey(key));
  return *this;
}

PdfFixture& PdfFixture::count(int n) {
  q_->getRoot().getKey("/Pages").replaceKey("/Count", QPDFObjectHandle::newInteger(n));
  return *this;
}

PdfFixture& PdfFixture::info(const std::string& title) {
  QPDFObjectHandle info = q_->makeIndirectObject(QPDFObjectHandle::newDictionary());
  info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));
  info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString("fixture"));
  q_->getTrailer().replaceKey("/Info", info);
  return *this;
}

PdfFixture& PdfFixture::xmp(const std::string& packet) {
  QPDFObjectHandle meta = q_->newStream(packet);
  meta.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
  meta.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
  q_->getRoot().replaceKey("/Metadata", meta);
  return *this;
}

std::string PdfFixture::bytes() {
  QPDFWriter writer(*q_);
  writer.setOutputMemory();
  writer.setStaticID(true);
  writer.write();
  auto buf = writer.getBufferSharedPointer();
  return {reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize()};
}

void PdfFixture::write(const std::filesystem::path& path) {
  const std::string data = bytes();
  std::ofstream(path, std::ios::binary) << data;
}

void PdfFixture::write_encrypted(const std::filesystem::path& path, const std::string& user_password) {
  QPDFWriter writer(*q_, path.c_str());
  writer.setR6EncryptionParameters(user_password.c_str(), "owner", true, true, true, true, true, true,
                                   qpdf_r3p_full, true);
  writer.write();
}

}  // namespace kov::testing
