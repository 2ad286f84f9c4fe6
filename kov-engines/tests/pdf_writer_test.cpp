/*
 * Tests images_to_pdf and jpeg_to_pdf, which wrap JPEG data in a PDF with one page per image. The
 * empty document is checked byte for byte. Each page adds a page, an image XObject using DCTDecode
 * and a content stream that scales the image to the page's point size. expect_consistent_xref
 * parses the cross-reference table and checks it against the object positions. When qpdf and
 * poppler-utils are installed, those readers confirm the file and render it.
 */
#include "codecs/pdf_writer.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <string>

#include "codecs/jpeg_codec.hpp"
#include "image_test_support.hpp"

namespace kov::engines {
namespace {

using test::pixel_at;
using test::run_command;
using test::TempDir;
using test::tool_present;
using test::two_colour_picture;
using test::write_file;

// .value() throws if encoding fails, which fails the test at once.
std::string red_blue_jpeg(std::uint32_t w, std::uint32_t h) {
  return encode_jpeg(two_colour_picture(w, h, {255, 0, 0}, {0, 0, 255}), 90).value();
}

// Checks every cross-reference entry and startxref against the positions they name.
void expect_consistent_xref(const std::string& pdf, std::size_t objects) {
  // rfind takes the last table. Each entry after the free entry 0 is 20 bytes: a 10-digit offset,
  // then " 00000 n \n". /Size counts the free entry, so it is objects + 1.
  const std::size_t xref = pdf.rfind("xref\n0 ");
  ASSERT_NE(xref, std::string::npos);
  const std::string header = fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects + 1);
  ASSERT_EQ(pdf.compare(xref, header.size(), header), 0);
  std::size_t at = xref + header.size();
  for (std::size_t n = 1; n <= objects; ++n, at += 20) {
    const std::string entry = pdf.substr(at, 20);
    ASSERT_EQ(entry.substr(10), " 00000 n \n");
    const std::size_t offset = std::stoul(entry.substr(0, 10));
    EXPECT_EQ(pdf.compare(offset, fmt::format("{} 0 obj\n", n).size(), fmt::format("{} 0 obj\n", n)), 0)
        << "object " << n;
  }
  const std::string trailer =
      fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects + 1, xref);
  // startxref must hold the offset where "xref" begins, and nothing may follow %%EOF.
  EXPECT_EQ(pdf.substr(at), trailer);
}

// The offsets follow from the fixed text: a 15-byte header puts the catalog at 15; its 49 bytes
// put the page tree at 64; the tree's 52 bytes put xref at 116.
TEST(PdfWriter, NoPagesGivesTheFixedTwoObjectFile) {
  const std::string pdf = images_to_pdf({});
  const std::string expected =
      "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
      "xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n0000000064 00000 n \n"
      "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n116\n%%EOF\n";
  EXPECT_EQ(pdf, expected);
}

TEST(PdfWriter, OnePageLayoutFollowsTheFixedFormat) {
  const std::string jpeg = red_blue_jpeg(100, 50);
  const std::string pdf = jpeg_to_pdf(jpeg, 100, 50);

  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  EXPECT_NE(pdf.find("2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"), std::string::npos);
  EXPECT_NE(pdf.find("3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100.00 50.00] /Resources << /XObject "
                     "<< /Im0 4 0 R >> >> /Contents 5 0 R >>\nendobj\n"),
            std::string::npos);
  const std::string image_head = fmt::format(
      "4 0 obj\n<< /Type /XObject /Subtype /Image /Width 100 /Height 50 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
      "/Filter /DCTDecode /Length {} >>\nstream\n",
      jpeg.size());
  const std::size_t image_at = pdf.find(image_head);
  ASSERT_NE(image_at, std::string::npos);
  // jpeg.size() + 18 covers the data plus "\nendstream\nendobj\n", so the JPEG bytes must be
  // embedded unchanged right after the dictionary.
  EXPECT_EQ(pdf.compare(image_at + image_head.size(), jpeg.size() + 18, jpeg + "\nendstream\nendobj\n"), 0);
  // The length is 35, the content operators with no newline; they draw the image over the whole
  // 100 x 50 point page.
  EXPECT_NE(pdf.find("5 0 obj\n<< /Length 35 >>\nstream\nq 100.00 0 0 50.00 0 0 cm /Im0 Do Q\nendstream\nendobj\n"),
            std::string::npos);
  expect_consistent_xref(pdf, 5);
}

TEST(PdfWriter, SeveralPagesKeepTheirOrderSizesAndPointSizes) {
  std::vector<PageImage> pages;
  // The point size is pixels * 72 / 200, so 200 x 100 pixels fill a 72 x 36 point page. Page two's
  // objects are numbered 6 to 8: each page adds three.
  pages.push_back({red_blue_jpeg(200, 100), 200, 100, 200 * 72.0 / 200, 100 * 72.0 / 200});
  pages.push_back({red_blue_jpeg(30, 60), 30, 60, 612.0, 792.005});
  const std::string pdf = images_to_pdf(pages);

  EXPECT_NE(pdf.find("/Kids [3 0 R 6 0 R] /Count 2"), std::string::npos);
  EXPECT_NE(pdf.find("/MediaBox [0 0 72.00 36.00] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R"),
            std::string::npos);
  EXPECT_NE(pdf.find("/MediaBox [0 0 612.00 792.00] /Resources << /XObject << /Im0 7 0 R >> >> /Contents 8 0 R"),
            std::string::npos);
  EXPECT_NE(pdf.find("/Width 30 /Height 60"), std::string::npos);
  // 792.005 is printed with two decimals as 792.00, which makes this content 36 bytes long.
  EXPECT_NE(pdf.find("<< /Length 36 >>\nstream\nq 612.00 0 0 792.00 0 0 cm /Im0 Do Q\nendstream"), std::string::npos);
  expect_consistent_xref(pdf, 8);
}

TEST(PdfWriter, IndependentReadersAcceptAndRenderTheFile) {
  // Skips instead of failing where the external readers are not installed.
  if (!tool_present("qpdf") || !tool_present("pdftoppm") || !tool_present("pdfinfo")) {
    GTEST_SKIP() << "qpdf or poppler-utils missing";
  }
  TempDir dir;
  std::vector<PageImage> pages;
  pages.push_back({red_blue_jpeg(100, 50), 100, 50, 100.0, 50.0});
  pages.push_back({red_blue_jpeg(40, 80), 40, 80, 40.0, 80.0});
  write_file(dir / "two.pdf", images_to_pdf(pages));
  write_file(dir / "none.pdf", images_to_pdf({}));

  const auto check = run_command({"qpdf", "--check", (dir / "two.pdf").string()});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;
  EXPECT_EQ(run_command({"qpdf", "--check", (dir / "none.pdf").string()}).status, 0);

  // pdfinfo pads its columns; compare with single blanks.
  const std::string info = std::regex_replace(
      run_command({"pdfinfo", "-f", "1", "-l", "2", (dir / "two.pdf").string()}).out, std::regex(" +"), " ");
  EXPECT_NE(info.find("Pages: 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Page 1 size: 100 x 50 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page 2 size: 40 x 80 pts"), std::string::npos) << info;

  // At 72 dpi one point is one pixel: the image fills the page, red on the left, blue on the right.
  ASSERT_EQ(run_command({"pdftoppm", "-png", "-r", "72", "-f", "1", "-l", "1", "-singlefile",
                         (dir / "two.pdf").string(), (dir / "page").string()})
                .status,
            0);
  const auto left = pixel_at(dir / "page.png", 10, 25);
  const auto right = pixel_at(dir / "page.png", 90, 25);
  ASSERT_GE(left.size(), 3u);
  ASSERT_GE(right.size(), 3u);
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[2], 60);
  EXPECT_LT(right[0], 60);
  EXPECT_GT(right[2], 200);
  EXPECT_EQ(test::header_field(dir / "page.png", "width"), "100");
}

}  // namespace
}  // namespace kov::engines
