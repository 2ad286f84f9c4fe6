/*
 * Tests that drive the PDFium-backed entry points (pdf_to_images, pdf_text, render_pdf_preview and
 * split_pdf) on PDFs built with PdfFixture and qpdf, then check the files, pixels, text and errors
 * they produce. Each test sets up its source in a TempDir, calls an entry point with the EngineEnv
 * from the repo tools, and afterwards lists the folder to show that a failure or cancel leaves
 * only the source. Pixel checks decode the output and sample points placed at 200/72 pixels per
 * point. The last test runs jobs on four threads to check that they take turns and that output
 * names stay unique.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "actions/pdf_actions.hpp"
#include "actions/pdf_render.hpp"
#include "codecs/jpeg_codec.hpp"
#include "codecs/pdf_writer.hpp"
#include "codecs/png_codec.hpp"
#include "kov/engines/documents.hpp"
#include "kov/engines/tool_run.hpp"
#include "pdf_fixtures.hpp"
#include "test_support.hpp"
#include "tool_folders.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::PdfFixture;
using test::TempDir;
namespace fs = std::filesystem;
using test::names_in;

class PdfiumTest : public ::testing::Test {
 protected:
  // A fatal assertion here stops the test body from running, so every test fails plainly instead
  // of crashing when libpdfium.so is absent.
  void SetUp() override { ASSERT_TRUE(test::repo_tool_present("libpdfium.so")); }
  EngineEnv env = test::repo_tools_env();
  TempDir tmp;
};

// Index is (y * width + x) * channels: on a 1700-wide RGB picture, (2, 1) starts at (1700 + 2) * 3
// = 5106. A single-channel picture repeats its grey byte so callers can always compare three
// values.
std::array<int, 3> pixel(const Picture& p, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * p.width + x) * p.channels;
  if (p.channels == 1) return {p.pixels[at], p.pixels[at], p.pixels[at]};
  return {p.pixels[at], p.pixels[at + 1], p.pixels[at + 2]};
}

// Allows up to 24 per channel on either side, enough for JPEG loss around a solid colour without
// letting one colour pass for another.
bool near(std::array<int, 3> got, std::array<int, 3> want) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(got[c] - want[c]) > 24) return false;
  }
  return true;
}

// Throws with the decoder's detail, so gtest reports the reason instead of the test going on with
// an empty picture.
Picture decode_file(const fs::path& jpg) {
  auto picture = decode_jpeg(test::read_file(jpg));
  if (!picture) throw std::runtime_error(picture.error().detail);
  return std::move(*picture);
}

// One page becomes a single file beside the source; more pages go into a "name (FORMAT)" folder
// with three-digit numbers. Progress gets one call per page and ends at 1.0. The 1700 x 2200 size
// is 612 x 792 points times 200/72.
TEST_F(PdfiumTest, PagesBecomeOneFileOrAFolderOfNumberedImages) {
  struct Case {
    int pages;
    Format target;
    std::vector<std::string> expected;  // relative to the source's folder
  };
  const std::vector<Case> cases = {
      {1, Format::Png, {"report.png"}},
      {1, Format::Jpg, {"report.jpg"}},
      {3, Format::Png, {"report (PNG)/report 001.png", "report (PNG)/report 002.png", "report (PNG)/report 003.png"}},
      {2, Format::Jpg, {"report (JPG)/report 001.jpg", "report (JPG)/report 002.jpg"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    PdfFixture fixture;
    for (int i = 0; i < c.pages; ++i) fixture.page("Page " + std::to_string(i + 1));
    fixture.write(dir / "report.pdf");
    std::vector<double> progress;
    const auto out = pdf_to_images(env, dir / "report.pdf", c.target, dir.path(), CancelFlag(),
                                   [&progress](double f) { progress.push_back(f); });
    ASSERT_TRUE(out.has_value()) << out.error().display();
    std::vector<fs::path> expected;
    for (const auto& rel : c.expected) expected.push_back(dir / rel);
    EXPECT_EQ(*out, expected);
    for (const auto& path : expected) {
      if (c.target == Format::Png) {
        EXPECT_EQ(png_file_size(path), (PixelSize{1700, 2200})) << path;
      } else {
        const Picture p = decode_file(path);
        EXPECT_EQ(p.width, 1700u);
        EXPECT_EQ(p.height, 2200u);
      }
    }
    ASSERT_EQ(progress.size(), static_cast<std::size_t>(c.pages));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    // Nothing else beside the source: no temporaries left.
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
  }
}

// The planned folder and file names are already taken, so each output gets the first free " 2"
// name and the existing file keeps its contents.
TEST_F(PdfiumTest, APlannedNameThatIsTakenGetsTheNextFreeOne) {
  PdfFixture fixture;
  fixture.page("one").page("two");
  fixture.write(tmp / "report.pdf");
  fs::create_directory(tmp / "report (PNG)");
  test::write_file(tmp / "single.png", "taken");
  const auto folder = pdf_to_images(env, tmp / "report.pdf", Format::Png, tmp.path(), CancelFlag(), nullptr);
  ASSERT_TRUE(folder.has_value()) << folder.error().display();
  EXPECT_EQ(folder->front(), tmp / "report (PNG) 2" / "report 001.png");

  PdfFixture one;
  one.page("one");
  one.write(tmp / "single.pdf");
  const auto file = pdf_to_images(env, tmp / "single.pdf", Format::Png, tmp.path(), CancelFlag(), nullptr);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, std::vector<fs::path>{tmp / "single 2.png"});
  EXPECT_EQ(test::read_file(tmp / "single.png"), "taken");
}

// Checks that page content, an annotation's appearance and a form widget's appearance are all
// drawn, over a white background.
TEST_F(PdfiumTest, RendersColoursInOrderOnWhiteWithAnnotationsAndFormFields) {
  PdfFixture fixture;
  fixture.page("", 612, 792);
  QPDF& q = fixture.qpdf();
  QPDFObjectHandle page = q.getAllPages().front();
  // Blue in the page's top left quarter.
  page.replaceKey("/Contents", q.newStream("0 0 1 rg 0 396 306 396 re f"));
  // A square annotation (red) and a text field's widget (green), each with its own appearance.
  auto appearance = [&q](const char* colour) {
    // The same form XObject is used for each annotation: a filled 100 x 100 square in the given
    // colour, matching the /BBox.
    QPDFObjectHandle ap = q.newStream(std::string(colour) + " rg 0 0 100 100 re f");
    ap.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>"));
    return ap;
  };
  // /F 4 is the Print flag. PDF coordinates run up from the bottom, so this rect lies 592 to 692
  // points from the top.
  QPDFObjectHandle square =
      q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Square /Rect [400 100 500 200] /F 4 >>"));
  square.replaceKey("/AP", QPDFObjectHandle::newDictionary({{"/N", appearance("1 0 0")}}));
  QPDFObjectHandle field = q.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [400 400 500 500] /F 4 >>"));
  field.replaceKey("/AP", QPDFObjectHandle::newDictionary({{"/N", appearance("0 1 0")}}));
  field.replaceKey("/P", page);
  page.replaceKey("/Annots", QPDFObjectHandle::newArray({square, field}));
  // Listing the widget in /AcroForm /Fields makes it a form field, which the renderer has to draw
  // along with ordinary annotations.
  q.getRoot().replaceKey("/AcroForm",
                         QPDFObjectHandle::newDictionary({{"/Fields", QPDFObjectHandle::newArray({field})}}));
  fixture.write(tmp / "colours.pdf");

  const auto out = pdf_to_images(env, tmp / "colours.pdf", Format::Jpg, tmp.path(), CancelFlag(), nullptr);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  const Picture p = decode_file(out->front());
  // Pixels per point. at() takes y from the top and truncates: the annotation's centre (450, 642)
  // lands on pixel (1250, 1783).
  const double s = 200.0 / 72.0;
  auto at = [&](double x_pt, double y_pt_from_top) {
    return pixel(p, static_cast<std::uint32_t>(x_pt * s), static_cast<std::uint32_t>(y_pt_from_top * s));
  };
  EXPECT_TRUE(near(at(100, 100), {0, 0, 255}));                                 // content
  EXPECT_TRUE(near(at(200, 600), {255, 255, 255}));                             // background
  EXPECT_TRUE(near(at(450, 792 - 150), {255, 0, 0})) << at(450, 792 - 150)[0];  // annotation
  EXPECT_TRUE(near(at(450, 792 - 450), {0, 255, 0})) << at(450, 792 - 450)[1];  // form field
}

// A 612 x 792 box with /Rotate 90 must come out 2200 x 1700, with width and height swapped as the
// page is displayed.
TEST_F(PdfiumTest, RotatedAndInheritedBoxesRenderAsDisplayed) {
  PdfFixture fixture;
  fixture.page("turned", 0, 0, "", false).pages_entries("/MediaBox [0 0 612 792] /Rotate 90");
  fixture.write(tmp / "turned.pdf");
  const auto out = pdf_to_images(env, tmp / "turned.pdf", Format::Png, tmp.path(), CancelFlag(), nullptr);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(png_file_size(out->front()), (PixelSize{2200, 1700}));
}

// Covers cancelling before the first page and cancelling from the first progress call; both give a
// cancelled error and leave only the source.
TEST_F(PdfiumTest, CancelLeavesNothingBehind) {
  PdfFixture fixture;
  for (int i = 0; i < 3; ++i) fixture.page("p");
  fixture.write(tmp / "doc.pdf");
  {
    CancelFlag cancel;
    cancel.set();
    const auto out = pdf_to_images(env, tmp / "doc.pdf", Format::Png, tmp.path(), cancel, nullptr);
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().is_cancelled());
  }
  {
    CancelFlag cancel;
    const auto out =
        pdf_to_images(env, tmp / "doc.pdf", Format::Png, tmp.path(), cancel, [&cancel](double) { cancel.set(); });
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(out.error().is_cancelled());
  }
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"doc.pdf"});
}

// A page whose encoding fails (wider than JPEG allows) while the next one renders: the job fails
// in the encoder's words, the pages after it are never written, and nothing is left behind.
TEST_F(PdfiumTest, AnEncodingThatFailsMidwayLeavesNothingBehind) {
  // At 200/72, the second page's 24000 points come to 66666 pixels, past the JPEG limit, while its
  // 20 points of height stay small.
  PdfFixture fixture;
  fixture.page("One");
  fixture.page("Two, far too wide", 24000, 20);
  fixture.page("Three");
  fixture.write(tmp / "wide.pdf");
  std::vector<double> progress;
  const auto out = pdf_to_images(env, tmp / "wide.pdf", Format::Jpg, tmp.path(), CancelFlag(),
                                 [&progress](double f) { progress.push_back(f); });
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "Conversion failed: Maximum supported image dimension is 65500 pixels");
  // Only the first page's progress (1/3) is reported: the failing page reports nothing, and the
  // third page is never reached.
  EXPECT_EQ(progress, (std::vector<double>{1.0 / 3.0}));
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"wide.pdf"});
}

// PDFium takes a positive Count on the page tree at its word, so it counts pages it cannot load.
void write_short_tree(const fs::path& path) {
  PdfFixture fixture;
  fixture.page("Page one").page("Page two").count(3);
  fixture.write(path);
}

// Both rendering and text extraction must report the missing page as unreadable instead of
// returning two pages' worth.
TEST_F(PdfiumTest, APageThatCannotBeLoadedFailsTheJobInsteadOfShorteningIt) {
  write_short_tree(tmp / "short.pdf");
  const auto images = pdf_to_images(env, tmp / "short.pdf", Format::Png, tmp.path(), CancelFlag(), nullptr);
  ASSERT_FALSE(images.has_value());
  EXPECT_EQ(images.error(), EngineError::unreadable("short.pdf"));
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"short.pdf"});

  const auto text = pdf_text(env, tmp / "short.pdf");
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), EngineError::unreadable("short.pdf"));
}

// Garbage bytes, a password-protected file, a file with no pages and a missing path each give
// unreadable with the bare file name from all three entry points.
TEST_F(PdfiumTest, UnreadableSourcesNameTheFile) {
  test::write_file(tmp / "garbage.pdf", "not a pdf");
  PdfFixture().page("x").write_encrypted(tmp / "locked.pdf", "secret");
  PdfFixture().write(tmp / "empty.pdf");
  for (const char* name : {"garbage.pdf", "locked.pdf", "empty.pdf", "missing.pdf"}) {
    const auto images = pdf_to_images(env, tmp / name, Format::Png, tmp.path(), CancelFlag(), nullptr);
    ASSERT_FALSE(images.has_value()) << name;
    EXPECT_EQ(images.error(), EngineError::unreadable(name));
    const auto text = pdf_text(env, tmp / name);
    ASSERT_FALSE(text.has_value()) << name;
    EXPECT_EQ(text.error(), EngineError::unreadable(name));
    const auto preview = render_pdf_preview(env, tmp / name, 1400, tmp / "preview.png");
    ASSERT_FALSE(preview.has_value()) << name;
    EXPECT_EQ(preview.error(), EngineError::unreadable(name));
  }
  EXPECT_FALSE(fs::exists(tmp / "preview.png"));
}

// Pages are joined with "\n\n" and an empty page adds an empty string, so "Alpha words" + "\n\n" +
// "" + "\n\n" + "Gamma words" has four newlines in the middle.
TEST_F(PdfiumTest, TextOfEveryPageJoinedByBlankLines) {
  PdfFixture fixture;
  fixture.page("Alpha words").page("").page("Gamma words");
  fixture.write(tmp / "three.pdf");
  EXPECT_EQ(pdf_text(env, tmp / "three.pdf"), "Alpha words\n\n\n\nGamma words");

  PdfFixture blank;
  blank.page("").page("").page("");
  blank.write(tmp / "blank.pdf");
  EXPECT_EQ(pdf_text(env, tmp / "blank.pdf"), "\n\n\n\n");
}

TEST_F(PdfiumTest, TextIsFoundWhereverThePageBoxLies) {
  // Boxes away from the origin and rotated pages: a rectangle of the displayed size from (0, 0)
  // would miss this text.
  PdfFixture fixture;
  // The first page's box starts at (1000, 1000) and its text sits at (1100, 1700), inside the box
  // but far from the origin.
  fixture.page("Shifted box", 0, 1800, "/MediaBox [1000 1000 1612 1792]", false)
      .page("Turned page", 0, 0, "/MediaBox [0 0 300 900] /Rotate 90", false);
  QPDF& q = fixture.qpdf();
  std::vector<QPDFObjectHandle> pages = q.getAllPages();
  pages.at(0).replaceKey("/Contents", q.newStream("BT /F1 18 Tf 1100 1700 Td (Shifted box) Tj ET"));
  pages.at(1).replaceKey("/Contents", q.newStream("BT /F1 18 Tf 50 800 Td (Turned page) Tj ET"));
  fixture.write(tmp / "boxes.pdf");
  EXPECT_EQ(pdf_text(env, tmp / "boxes.pdf"), "Shifted box\n\nTurned page");
}

// A4 at 1400 pixels wide gives 1400 * 841.89 / 595.28 = 1979.99, so 1980 high. The .jpg name is
// ignored: the bytes are checked as PNG.
TEST_F(PdfiumTest, PreviewIsTheFirstPageAtTheGivenWidth) {
  PdfFixture fixture;
  fixture.page("A4", 595.28, 841.89).page("second", 100, 100);
  fixture.write(tmp / "a4.pdf");
  ASSERT_TRUE(render_pdf_preview(env, tmp / "a4.pdf", 1400, tmp / "preview.jpg").has_value());
  const std::string png = test::read_file(tmp / "preview.jpg");
  EXPECT_EQ(png_size(png), (PixelSize{1400, 1980}));
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // Byte 25 is the colour type in the PNG IHDR chunk (8-byte signature, 4 length, 4 type, 4 width,
  // 4 height, 1 bit depth); 6 means RGBA.
  EXPECT_EQ(static_cast<int>(png.at(25)), 6);  // colour type RGBA
}

TEST_F(PdfiumTest, PagesTooLargeForABitmapFailWithoutCrashing) {
  // A tall preview (1400 pixels wide for a 1-point-wide page) and a 200-inch page at 200 dpi.
  PdfFixture tall;
  // At 1400 pixels for 1 point, 14400 points of height would need 20,160,000 rows.
  tall.page("", 1, 14400);
  tall.write(tmp / "tall.pdf");
  const auto preview = render_pdf_preview(env, tmp / "tall.pdf", 1400, tmp / "preview.png");
  ASSERT_FALSE(preview.has_value());
  EXPECT_EQ(preview.error(), EngineError::unreadable("tall.pdf"));
  EXPECT_FALSE(fs::exists(tmp / "preview.png"));

  PdfFixture huge;
  // 14400 points at 200/72 is 40000 x 40000 pixels. This failure is Failed, not unreadable, and it
  // takes no files with it.
  huge.page("big", 14400, 14400).page("small");
  huge.write(tmp / "huge.pdf");
  const auto images = pdf_to_images(env, tmp / "huge.pdf", Format::Jpg, tmp.path(), CancelFlag(), nullptr);
  ASSERT_FALSE(images.has_value());
  EXPECT_EQ(images.error().kind, EngineError::Kind::Failed);
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"huge.pdf", "tall.pdf"}));
}

TEST_F(PdfiumTest, ReadsWhatTypstAndOurOwnWriterMake) {
  ASSERT_TRUE(test::repo_tool_present("typst"));
  test::write_file(tmp / "doc.typ",
                   "#set page(width: 200pt, height: 300pt)\nFirst typst page\n#pagebreak()\nSecond typst page\n");
  const auto compiled =
      require_success(run_tool({.program = test::repo_tools_dir() / "typst",
                                .args = {"compile", (tmp / "doc.typ").string(), (tmp / "doc.pdf").string()}}));
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  const auto text = pdf_text(env, tmp / "doc.pdf");
  ASSERT_TRUE(text.has_value()) << text.error().display();
  EXPECT_EQ(*text, "First typst page\n\nSecond typst page");
  const auto images = pdf_to_images(env, tmp / "doc.pdf", Format::Png, tmp.path(), CancelFlag(), nullptr);
  ASSERT_TRUE(images.has_value());
  ASSERT_EQ(images->size(), 2u);
  // 200 x 300 points at 200/72 is 555.56 x 833.33, which rounds to 556 x 833.
  EXPECT_EQ(png_file_size(images->back()), (PixelSize{556, 833}));

  // Our own JPEG-page writer: one red page of 100 x 50 points.
  Picture red{100, 50, 3, {}};
  // Appends one 255, 0, 0 triplet per pixel, 5000 in all, after an empty pixel vector.
  for (int i = 0; i < 100 * 50; ++i) red.pixels.insert(red.pixels.end(), {255, 0, 0});
  auto jpeg = encode_jpeg(red, 90);
  ASSERT_TRUE(jpeg.has_value());
  test::write_file(tmp / "own.pdf", jpeg_to_pdf(*jpeg, 100, 50));
  const auto own = pdf_to_images(env, tmp / "own.pdf", Format::Jpg, tmp.path(), CancelFlag(), nullptr);
  ASSERT_TRUE(own.has_value()) << own.error().display();
  const Picture page = decode_file(own->front());
  // 100 x 50 points at 200/72 is 277.78 x 138.89, so 278 x 139; the sample at (139, 70) is near
  // the centre.
  EXPECT_EQ(page.width, 278u);
  EXPECT_EQ(page.height, 139u);
  EXPECT_TRUE(near(pixel(page, 139, 70), {255, 0, 0}));
}

}  // namespace
}  // namespace kov::engines

namespace kov::engines {
namespace {

// Thread 0 reads text, threads 1 and 2 render images and thread 3 splits, three rounds each.
// Failures go into an atomic counter shared by all threads.
TEST_F(PdfiumTest, ConcurrentJobsTakeTurnsWithPdfiumAndNaming) {
  // PDFium is not thread-safe: only the lock lets these run side by side. Splits in the same
  // folder publish at the same time, taking the naming lock without the PDFium lock.
  PdfFixture fixture;
  for (int i = 1; i <= 3; ++i) fixture.page("Page " + std::to_string(i));
  fixture.write(tmp / "doc.pdf");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        bool ok = false;
        if (t == 0) {
          ok = pdf_text(env, tmp / "doc.pdf") == "Page 1\n\nPage 2\n\nPage 3";
        } else if (t == 3) {
          ok = split_pdf(env, tmp / "doc.pdf", {}, tmp.path(), CancelFlag(), nullptr).has_value();
        } else {
          const auto out = pdf_to_images(env, tmp / "doc.pdf", Format::Png, tmp.path(), CancelFlag(), nullptr);
          ok = out.has_value() && out->size() == 3;
        }
        if (!ok) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Six image folders and three split folders, each under its own free name.
  std::set<std::string> expected{"doc.pdf", "doc (PNG)", "doc (Pages)"};
  // Six image runs (two threads times three rounds) take "doc (PNG)" and 2 to 6; three splits take
  // "doc (Pages)", 2 and 3.
  for (int n = 2; n <= 6; ++n) expected.insert("doc (PNG) " + std::to_string(n));
  for (int n = 2; n <= 3; ++n) expected.insert("doc (Pages) " + std::to_string(n));
  EXPECT_EQ(names_in(tmp.path()), expected);
}

}  // namespace
}  // namespace kov::engines
