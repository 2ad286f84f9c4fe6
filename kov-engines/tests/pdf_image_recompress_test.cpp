#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "codecs/jpeg_codec.hpp"
#include "codecs/pdf_document_impl.hpp"
#include "codecs/pdf_image_recompress.hpp"
#include "pdf_checks.hpp"
#include "pdf_fixtures.hpp"
#include "test_support.hpp"

namespace kov::engines {
namespace {

using test::FixtureImage;
using test::PdfFixture;
using test::TempDir;
namespace fs = std::filesystem;
using Enc = FixtureImage::Encoding;

// The first page's image as written to a file.
struct WrittenImage {
  explicit WrittenImage(const fs::path& path) : file(path), image(file.image(0)) {}
  std::string raw() {
    auto buf = image.getRawStreamData();
    return {reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize()};
  }
  std::string key(const char* name) { return image.getDict().getKey(name).unparse(); }
  // The samples as the object library decodes them (the writer may have compressed them).
  std::string decoded() {
    auto buf = image.getStreamData(qpdf_dl_generalized);
    return {reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize()};
  }
  // The dictionary without what the writer's own compression changes.
  std::string dict_without_encoding() {
    QPDFObjectHandle dict = image.getDict().shallowCopy();
    dict.removeKey("/Length");
    if (dict.getKey("/Filter").unparse() == "/FlateDecode") dict.removeKey("/Filter");
    return dict.unparse();
  }
  test::ReadBack file;
  QPDFObjectHandle image;
};

struct Recompressed {
  fs::path before;
  fs::path after;
};

Recompressed run(const TempDir& tmp, const FixtureImage& image, bool soft_mask) {
  PdfFixture fixture;
  const int number = fixture.image_page(image);
  if (soft_mask) {
    QPDF& q = fixture.qpdf();
    QPDFObjectHandle mask = q.newStream(std::string(64 * 64, '\x80'));
    mask.replaceDict(QPDFObjectHandle::parse(
        "<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
    q.getObject(number, 0).getDict().replaceKey("/SMask", mask);
  }
  fixture.write(tmp / "before.pdf");
  auto doc = read_pdf_document(tmp / "before.pdf");
  if (!doc) throw std::runtime_error("fixture unreadable");
  auto done = recompress_pdf_images(*doc, 1654, 70, {});
  if (!done) throw std::runtime_error(done.error().display());
  if (!write_pdf_document(*doc, tmp / "after.pdf")) throw std::runtime_error("write failed");
  return {tmp / "before.pdf", tmp / "after.pdf"};
}

TEST(PdfImageRecompress, QualifyingImagesBecomeSmallerJpegs) {
  struct Case {
    const char* what;
    FixtureImage image;
    std::uint32_t width, height;  // of the JPEG that replaces it
    std::uint8_t channels;
    bool soft_mask = false;
  };
  const std::vector<Case> cases = {
      {"RGB Flate larger than the limit", test::fixture_image(2000, 1000, 3, Enc::Flate), 1654, 827, 3, false},
      {"side of exactly the limit only re-encoded", test::fixture_image(1654, 1000, 3, Enc::Raw), 1654, 1000, 3},
      {"gray Flate with PNG predictors", test::fixture_image(2000, 500, 1, Enc::FlatePredicted), 1654, 414, 1},
      {"RGB with predictors", test::fixture_image(600, 400, 3, Enc::FlatePredicted), 600, 400, 3},
      {"filter chain the library can undo", test::fixture_image(700, 300, 3, Enc::A85Flate), 700, 300, 3},
      {"a soft mask does not exclude", test::fixture_image(800, 600, 3, Enc::Raw), 800, 600, 3, true},
      {"JPEG larger than the limit", test::fixture_image(3000, 2000, 3, Enc::Dct), 1654, 1103, 3},
      {"gray JPEG", test::fixture_image(2400, 1200, 1, Enc::Dct), 1654, 827, 1},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const Recompressed files = run(tmp, c.image, c.soft_mask);
    WrittenImage after(files.after);
    EXPECT_EQ(after.key("/Filter"), "/DCTDecode") << c.what;
    EXPECT_EQ(after.key("/Width"), std::to_string(c.width)) << c.what;
    EXPECT_EQ(after.key("/Height"), std::to_string(c.height)) << c.what;
    EXPECT_FALSE(after.image.getDict().hasKey("/DecodeParms")) << c.what;
    EXPECT_EQ(after.key("/BitsPerComponent"), "8") << c.what;
    EXPECT_EQ(after.key("/ColorSpace"), c.image.channels == 1 ? "/DeviceGray" : "/DeviceRGB") << c.what;
    const auto jpeg = decode_jpeg(after.raw());
    ASSERT_TRUE(jpeg.has_value()) << c.what;
    EXPECT_EQ(jpeg->width, c.width) << c.what;
    EXPECT_EQ(jpeg->height, c.height) << c.what;
    EXPECT_EQ(jpeg->channels, c.channels) << c.what;
    EXPECT_LT(fs::file_size(files.after), fs::file_size(files.before)) << c.what;
    EXPECT_TRUE(test::qpdf_check(files.after).success) << c.what;
    // An independent renderer sees the same picture.
    const auto before = test::poppler_render(files.before, 36);
    const auto now = test::poppler_render(files.after, 36);
    ASSERT_TRUE(before && now) << c.what;
    EXPECT_LT(test::mean_difference(*before, *now), 8.0) << c.what;
  }
}

TEST(PdfImageRecompress, OtherImagesAreLeftExactlyAsTheyAre) {
  struct Case {
    const char* what;
    FixtureImage image;
  };
  const std::vector<Case> cases = {
      {"CMYK", test::fixture_image(500, 500, 4, Enc::Flate)},
      {"colour space array",
       test::fixture_image(500, 500, 3, Enc::Flate, "[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]")},
      {"indexed", test::fixture_image(500, 500, 1, Enc::Flate, "[/Indexed /DeviceRGB 1 <000000FFFFFF>]")},
      {"Decode array", test::fixture_image(500, 500, 3, Enc::Raw, "", "/Decode [1 0 1 0 1 0]")},
      {"image mask", test::fixture_image(500, 500, 1, Enc::Raw, "", "/ImageMask true")},
      {"16 bits", test::fixture_image(500, 250, 3, Enc::Raw)},
      {"samples missing", test::fixture_image(100, 100, 3, Enc::Raw, "", "", std::string(1000, 'x'))},
      {"a JPEG would not be shorter", test::fixture_image(8, 8, 3, Enc::Raw)},
      {"unknown filter in a chain: its bytes are no samples",
       test::fixture_image(10, 10, 3, Enc::Raw, "", "/Filter [/ASCIIHexDecode /JPXDecode]", std::string(5000, '7'))},
      {"a single unknown filter",
       test::fixture_image(10, 10, 3, Enc::Raw, "", "/Filter /JPXDecode", std::string(5000, '7'))},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    FixtureImage image = c.image;
    const bool sixteen = std::string(c.what) == "16 bits";
    if (sixteen) image.extra = "";
    PdfFixture fixture;
    fixture.image_page(image);
    if (sixteen) {
      // Twice the bytes per row, declared as 16-bit samples.
      QPDFObjectHandle page = fixture.qpdf().getAllPages().front();
      QPDFObjectHandle im = page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
      im.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(16));
    }
    fixture.write(tmp / "before.pdf");
    auto doc = read_pdf_document(tmp / "before.pdf");
    ASSERT_TRUE(doc.has_value()) << c.what;
    ASSERT_TRUE(recompress_pdf_images(*doc, 1654, 70, {}).has_value()) << c.what;
    ASSERT_TRUE(write_pdf_document(*doc, tmp / "after.pdf").has_value()) << c.what;
    WrittenImage before(tmp / "before.pdf");
    WrittenImage after(tmp / "after.pdf");
    const bool decodable = c.image.extra.find("JPX") == std::string::npos;
    EXPECT_TRUE(decodable ? after.decoded() == before.decoded() : after.raw() == before.raw()) << c.what;
    EXPECT_EQ(after.dict_without_encoding(), before.dict_without_encoding()) << c.what;
  }
}

TEST(PdfImageRecompress, DecodedBytesBeyondTheImageAreIgnored) {
  TempDir tmp;
  // 64 x 64 gray samples followed by megabytes of padding in the same Flate stream.
  FixtureImage image = test::fixture_image(64, 64, 1, Enc::Flate);
  PdfFixture fixture;
  const int number = fixture.image_page(image);
  QPDFObjectHandle im = fixture.qpdf().getObject(number, 0);
  im.replaceStreamData(test::fixture_samples(64, 64, 1) + std::string(8 << 20, '\0'), QPDFObjectHandle::newNull(),
                       QPDFObjectHandle::newNull());
  im.setFilterOnWrite(true);
  fixture.write(tmp / "before.pdf");
  auto doc = read_pdf_document(tmp / "before.pdf");
  ASSERT_TRUE(doc.has_value());
  ASSERT_TRUE(recompress_pdf_images(*doc, 1654, 70, {}).has_value());
  ASSERT_TRUE(write_pdf_document(*doc, tmp / "after.pdf").has_value());
  WrittenImage after(tmp / "after.pdf");
  EXPECT_EQ(after.key("/Filter"), "/DCTDecode");
  EXPECT_EQ(decode_jpeg(after.raw())->width, 64u);
}

TEST(PdfImageRecompress, CancelStopsBeforeTheNextObject) {
  TempDir tmp;
  PdfFixture fixture;
  fixture.image_page(test::fixture_image(2000, 1000, 3, Enc::Raw));
  fixture.write(tmp / "before.pdf");
  auto doc = read_pdf_document(tmp / "before.pdf");
  ASSERT_TRUE(doc.has_value());
  int asked = 0;
  const auto done = recompress_pdf_images(*doc, 1654, 70, [&asked] { return ++asked > 2; });
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), PdfOpError::cancelled());
  EXPECT_EQ(asked, 3);
}

TEST(PdfImageRecompress, CancelKeepsTheImagesBeforeItAndNoneAfter) {
  TempDir tmp;
  PdfFixture fixture;
  for (int i = 0; i < 5; ++i) fixture.image_page(test::fixture_image(1800, 900, 3, Enc::Raw));
  fixture.write(tmp / "before.pdf");
  auto doc = read_pdf_document(tmp / "before.pdf");
  ASSERT_TRUE(doc.has_value());
  std::vector<int> images;
  for (QPDFObjectHandle page : doc->impl().qpdf->getAllPages()) {
    images.push_back(page.getKey("/Resources").getKey("/XObject").getKey("/Im0").getObjectID());
  }
  // The objects are visited in (number, generation) order: stop when the third image is next.
  std::vector<QPDFObjectHandle> objects = doc->impl().qpdf->getAllObjects();
  std::sort(objects.begin(), objects.end(),
            [](QPDFObjectHandle& a, QPDFObjectHandle& b) { return a.getObjGen() < b.getObjGen(); });
  std::vector<int> numbers;
  for (QPDFObjectHandle& o : objects) numbers.push_back(o.getObjectID());
  std::sort(images.begin(), images.end());
  const auto third = std::find(numbers.begin(), numbers.end(), images[2]) - numbers.begin();
  int asked = 0;
  // Four workers, so the first two images are still being worked on when the flag is seen.
  const auto done = recompress_pdf_images(
      *doc, 1654, 70, [&] { return asked++ == third; }, 4);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), PdfOpError::cancelled());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const bool replaced =
        doc->impl().qpdf->getObject(images[i], 0).getDict().getKey("/Filter").unparse() == "/DCTDecode";
    EXPECT_EQ(replaced, i < 2) << "image " << i;
  }
}

}  // namespace
}  // namespace kov::engines
