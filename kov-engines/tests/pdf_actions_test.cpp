#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <set>

#include "actions/pdf_actions.hpp"
#include "codecs/docx_writer.hpp"
#include "engine_run.hpp"
#include "pdf_checks.hpp"
#include "pdf_fixtures.hpp"
#include "test_support.hpp"
#include "tool_folders.hpp"
#include "zip_inspect.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::FixtureImage;
using test::PdfFixture;
using test::ReadBack;
using test::TempDir;
namespace fs = std::filesystem;
using test::names_in;
using Enc = FixtureImage::Encoding;

class PdfActionTest : public ::testing::Test {
 protected:
  EngineEnv env = test::repo_tools_env();
  TempDir tmp;
};

TEST_F(PdfActionTest, ConvertToDocxHasOneParagraphPerLineOfText) {
  ASSERT_TRUE(test::repo_tool_present("libpdfium.so"));
  PdfFixture fixture;
  fixture.page("First page").page("Second page");
  fixture.write(tmp / "doc.pdf");
  ASSERT_TRUE(test::run_engine_on(env, tmp / "doc.pdf", Format::Pdf, act::Convert{Format::Docx}, tmp / "doc.docx",
                                  CancelFlag()));
  const auto zip = test::inspect_zip(tmp / "doc.docx");
  ASSERT_TRUE(zip["bad"].is_null());
  ASSERT_EQ(zip["entries"].size(), 3u);
  EXPECT_EQ(test::hex_of(docx_document_xml("First page\n\nSecond page")), zip["entries"][2]["data"]);
}

TEST_F(PdfActionTest, ConvertToTextWritesEveryPage) {
  ASSERT_TRUE(test::repo_tool_present("libpdfium.so"));
  PdfFixture fixture;
  fixture.page("First page").page("Second page");
  fixture.write(tmp / "doc.pdf");
  ASSERT_TRUE(
      test::run_engine_on(env, tmp / "doc.pdf", Format::Pdf, act::Convert{Format::Txt}, tmp / "doc.txt", CancelFlag())
          .has_value());
  EXPECT_EQ(test::read_file(tmp / "doc.txt"), "First page\n\nSecond page");

  PdfFixture blank;
  blank.page("").page("").page("");
  blank.write(tmp / "blank.pdf");
  ASSERT_TRUE(test::run_engine_on(env, tmp / "blank.pdf", Format::Pdf, act::Convert{Format::Txt}, tmp / "blank.txt",
                                  CancelFlag()));
  EXPECT_EQ(test::read_file(tmp / "blank.txt"), "\n\n\n\n");
}

TEST_F(PdfActionTest, CompressReencodesImagesAndKeepsMetadata) {
  PdfFixture fixture;
  fixture.image_page(test::fixture_image(2000, 1000, 3, Enc::Flate));
  fixture.info("Kept title");
  fixture.write(tmp / "doc.pdf");
  ASSERT_TRUE(test::run_engine_on(env, tmp / "doc.pdf", Format::Pdf, act::Compress{}, tmp / "out.pdf", CancelFlag())
                  .has_value());
  EXPECT_TRUE(test::qpdf_check(tmp / "out.pdf").success);
  EXPECT_LT(fs::file_size(tmp / "out.pdf"), fs::file_size(tmp / "doc.pdf") / 10);
  ReadBack back(tmp / "out.pdf");
  EXPECT_EQ(back.image(0).getDict().getKey("/Filter").unparse(), "/DCTDecode");
  EXPECT_EQ(back.image(0).getDict().getKey("/Width").getIntValue(), 1654);
  EXPECT_EQ(back.q.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Kept title");

  CancelFlag cancel;
  cancel.set();
  EXPECT_EQ(
      test::run_engine_on(env, tmp / "doc.pdf", Format::Pdf, act::Compress{}, tmp / "cancelled.pdf", cancel).error(),
      EngineError::cancelled());
}

TEST_F(PdfActionTest, RemoveMetadataLeavesImagesAlone) {
  PdfFixture fixture;
  fixture.image_page(test::fixture_image(2000, 1000, 3, Enc::Flate));
  fixture.info("Secret title").xmp("<x:xmpmeta/>");
  fixture.write(tmp / "doc.pdf");
  ASSERT_TRUE(
      test::run_engine_on(env, tmp / "doc.pdf", Format::Pdf, act::RemoveMetadata{}, tmp / "out.pdf", CancelFlag())
          .has_value());
  EXPECT_TRUE(test::qpdf_check(tmp / "out.pdf").success);
  ReadBack back(tmp / "out.pdf");
  ReadBack source(tmp / "doc.pdf");
  EXPECT_FALSE(back.q.getTrailer().hasKey("/Info"));
  EXPECT_FALSE(back.q.getRoot().hasKey("/Metadata"));
  EXPECT_EQ(back.image(0).getDict().getKey("/Filter").unparse(), "/FlateDecode");
  EXPECT_TRUE(back.image(0).getRawStreamData()->getSize() == source.image(0).getRawStreamData()->getSize());
  EXPECT_EQ(source.q.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Secret title");
}

TEST_F(PdfActionTest, CropTakesPointsOfTheFirstPageAndAppliesThemToEveryPage) {
  struct Case {
    const char* what;
    CropRect rect;
    std::vector<double> first, second;
  };
  const std::vector<Case> cases = {
      {"top left quarter", {0, 0, 306, 396}, {0, 396, 306, 792}, {0, 0, 150, 200}},
      {"wider than the page is clamped", {500, 0, 10000, 10000}, {500, 0, 612, 792}, {0, 326.797, 300, 400}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    PdfFixture fixture;
    fixture.page("first", 612, 792).page("second", 300, 400, "/Rotate 90");
    fixture.write(dir / "doc.pdf");
    ASSERT_TRUE(test::run_engine_on(env, dir / "doc.pdf", Format::Pdf, act::Crop{c.rect}, dir / "out.pdf", CancelFlag())
                    .has_value());
    ReadBack back(dir / "out.pdf");
    const auto first = back.box(0, "/CropBox");
    const auto second = back.box(1, "/CropBox");
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(first[i], c.first[i], 1e-3) << c.what;
      EXPECT_NEAR(second[i], c.second[i], 1e-3) << c.what;
    }
  }
}

TEST_F(PdfActionTest, RefusalsAndUnreadableSources) {
  PdfFixture fixture;
  fixture.page("x");
  fixture.write(tmp / "doc.pdf");
  for (const Action& action :
       {Action{act::Crop{}}, Action{act::Convert{Format::Png}}, Action{act::SplitPdf{}}, Action{act::Zip{}}}) {
    EXPECT_EQ(test::run_engine_on(env, tmp / "doc.pdf", Format::Pdf, action, tmp / "out", CancelFlag()).error(),
              unsupported_error(action, tmp / "doc.pdf"));
  }
  test::write_file(tmp / "bad.pdf", "%PDF-1.7 nonsense");
  PdfFixture().page("x").write_encrypted(tmp / "locked.pdf", "pw");
  for (const char* name : {"bad.pdf", "locked.pdf", "missing.pdf"}) {
    for (const Action& action :
         {Action{act::Compress{}}, Action{act::RemoveMetadata{}}, Action{act::Crop{CropRect{0, 0, 10, 10}}}}) {
      EXPECT_EQ(test::run_engine_on(env, tmp / name, Format::Pdf, action, tmp / "out.pdf", CancelFlag()).error(),
                EngineError::unreadable(name));
    }
    EXPECT_EQ(pdf_page_size(tmp / name).error(), EngineError::unreadable(name));
  }
  // A PDF that opens without a password but is encrypted is its owner's to change: every editing
  // action says so instead of calling it unreadable.
  PdfFixture().page("x").write_encrypted(tmp / "owner-only.pdf", "");
  const EngineError protected_pdf = EngineError::message("owner-only.pdf is protected and can't be changed");
  for (const Action& action : {Action{act::Compress{}}, Action{act::RemoveMetadata{}},
                               Action{act::Crop{CropRect{0, 0, 10, 10}}}, Action{act::CompressForSharing{10}}}) {
    EXPECT_EQ(
        test::run_engine_on(env, tmp / "owner-only.pdf", Format::Pdf, action, tmp / "out.pdf", CancelFlag()).error(),
        protected_pdf);
  }
  EXPECT_EQ(split_pdf(env, tmp / "owner-only.pdf", {}, tmp.path(), CancelFlag(), nullptr).error(), protected_pdf);
  EXPECT_EQ(pdf_page_size(tmp / "owner-only.pdf").error(), protected_pdf);

  // Every page needs a usable box: one without fails the whole crop.
  PdfFixture boxless;
  boxless.page("a", 612, 792).page("b", 0, 0, "", false);
  boxless.write(tmp / "boxless.pdf");
  const auto cropped =
      test::run_engine_on(env, tmp / "boxless.pdf", Format::Pdf, act::Crop{CropRect{0, 0, 10, 10}}, tmp / "o.pdf", {});
  ASSERT_FALSE(cropped.has_value());
  EXPECT_EQ(cropped.error().display(), "Conversion failed: unreadable PDF");
}

TEST_F(PdfActionTest, PageSizeOfTheFirstPageAsDisplayed) {
  PdfFixture fixture;
  fixture.page("turned", 595.5, 842, "/Rotate 270").page("other", 100, 100);
  fixture.write(tmp / "doc.pdf");
  EXPECT_EQ(pdf_page_size(tmp / "doc.pdf"), (std::pair{842.0, 595.5}));
}

// A page filled by a CMYK image of noise: the object pass can neither re-encode nor shrink it,
// while rasters of the 200-point page are small.
void write_heavy(const fs::path& path, int pages = 1) {
  PdfFixture fixture;
  for (int i = 0; i < pages; ++i) {
    FixtureImage image = test::fixture_image(700, 700, 4, Enc::Flate);
    image.noise = true;
    fixture.image_page(image, 200, 200);
  }
  fixture.info("to be removed");
  fixture.write(path);
}

class PdfSharingTest : public PdfActionTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::repo_tool_present("libpdfium.so"));
    fs::create_directories(tmp / "scratch");
    env.scratch_root = tmp / "scratch";
    test::write_file(tmp / "out.pdf", "");
  }
  std::vector<double> progress;
  ProgressFn record = [this](double f) { progress.push_back(f); };
};

TEST_F(PdfSharingTest, TheObjectPassWinsWhenItFits) {
  PdfFixture fixture;
  fixture.image_page(test::fixture_image(2000, 1000, 3, Enc::Flate));
  fixture.info("to be removed");
  fixture.write(tmp / "doc.pdf");
  ASSERT_TRUE(test::run_engine_on(env, tmp / "doc.pdf", Format::Pdf, act::CompressForSharing{1'000'000},
                                  tmp / "out.pdf", CancelFlag(), record));
  ReadBack back(tmp / "out.pdf");
  EXPECT_FALSE(back.q.getTrailer().hasKey("/Info"));
  EXPECT_EQ(back.image(0).getDict().getKey("/Width").getIntValue(), 1654);
  EXPECT_EQ(progress, std::vector<double>{0.2});
  EXPECT_TRUE(fs::is_empty(tmp / "scratch"));
}

TEST_F(PdfSharingTest, TheFirstRasterWithinTheBudgetStopsTheSearch) {
  write_heavy(tmp / "doc.pdf");
  ASSERT_GT(fs::file_size(tmp / "doc.pdf"), 1'000'000u);
  ASSERT_TRUE(test::run_engine_on(env, tmp / "doc.pdf", Format::Pdf, act::CompressForSharing{500'000}, tmp / "out.pdf",
                                  CancelFlag(), record));
  EXPECT_TRUE(test::qpdf_check(tmp / "out.pdf").success);
  ReadBack back(tmp / "out.pdf");
  // 150 dpi: 200 points are 417 pixels; the page keeps its size in points.
  EXPECT_EQ(back.image(0).getDict().getKey("/Width").getIntValue(), 417);
  EXPECT_NEAR(back.box(0, "/MediaBox")[2], 200.0, 0.2);
  EXPECT_NEAR(progress.back(), (1.0 / 3.0) * 0.8 + 0.2, 1e-9);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // An independent renderer draws the same page.
  const auto before = test::poppler_render(tmp / "doc.pdf", 36);
  const auto after = test::poppler_render(tmp / "out.pdf", 36);
  ASSERT_TRUE(before && after);
  EXPECT_LT(test::mean_difference(*before, *after), 40.0);
  EXPECT_TRUE(fs::is_empty(tmp / "scratch"));
}

TEST_F(PdfSharingTest, WhenNothingFitsTheSmallestCandidateWins) {
  write_heavy(tmp / "doc.pdf", 2);
  ASSERT_TRUE(test::run_engine_on(env, tmp / "doc.pdf", Format::Pdf, act::CompressForSharing{1}, tmp / "out.pdf",
                                  CancelFlag(), record));
  ReadBack back(tmp / "out.pdf");
  ASSERT_EQ(back.q.getAllPages().size(), 2u);
  EXPECT_EQ(back.image(1).getDict().getKey("/Width").getIntValue(), 200);  // 72 dpi
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST_F(PdfSharingTest, CancelAndUnloadablePagesLeaveNoCandidate) {
  write_heavy(tmp / "doc.pdf", 2);
  CancelFlag cancel;
  const auto cancelled = test::run_engine_on(env, tmp / "doc.pdf", Format::Pdf, act::CompressForSharing{1},
                                             tmp / "out.pdf", cancel, [&cancel](double f) {
                                               if (f > 0.3) cancel.set();
                                             });
  EXPECT_EQ(cancelled.error(), EngineError::cancelled());
  EXPECT_EQ(fs::file_size(tmp / "out.pdf"), 0u);

  // PDFium counts a third page it cannot load; a raster without it must not win.
  PdfFixture fixture;
  FixtureImage image = test::fixture_image(700, 700, 4, Enc::Flate);
  image.noise = true;
  fixture.image_page(image, 200, 200);
  fixture.image_page(image, 200, 200);
  fixture.count(3);
  fixture.write(tmp / "short.pdf");
  const auto unloadable = test::run_engine_on(env, tmp / "short.pdf", Format::Pdf, act::CompressForSharing{1},
                                              tmp / "out.pdf", CancelFlag(), {});
  EXPECT_EQ(unloadable.error(), EngineError::unreadable("short.pdf"));
  EXPECT_EQ(fs::file_size(tmp / "out.pdf"), 0u);
  EXPECT_TRUE(fs::is_empty(tmp / "scratch"));
}

class PdfSplitTest : public PdfActionTest {
 protected:
  void write_report(int pages) {
    PdfFixture fixture;
    for (int i = 1; i <= pages; ++i) fixture.page("Report page " + std::to_string(i));
    fixture.write(tmp / "report.pdf");
  }
};

TEST_F(PdfSplitTest, OnePartPerPageInAPagesFolder) {
  write_report(4);
  std::vector<double> progress;
  const auto parts = split_pdf(env, tmp / "report.pdf", {}, tmp.path(), CancelFlag(),
                               [&progress](double f) { progress.push_back(f); });
  ASSERT_TRUE(parts.has_value()) << parts.error().display();
  const fs::path folder = tmp / "report (Pages)";
  EXPECT_EQ(*parts, (std::vector<fs::path>{folder / "report 001.pdf", folder / "report 002.pdf",
                                           folder / "report 003.pdf", folder / "report 004.pdf"}));
  for (std::size_t i = 0; i < parts->size(); ++i) {
    EXPECT_TRUE(test::qpdf_check((*parts)[i]).success);
    EXPECT_EQ(test::qpdf_pages((*parts)[i]), 1);
    EXPECT_NE(test::poppler_text((*parts)[i]).find("Report page " + std::to_string(i + 1)), std::string::npos);
  }
  EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"report.pdf", "report (Pages)"}));
}

TEST_F(PdfSplitTest, RequestsThatGiveNothingNewAreMessages) {
  struct Case {
    int pages;
    std::vector<PageSpec> specs;
    std::string message;
  };
  const std::vector<Case> cases = {
      {1, {}, "report.pdf has only one page"},
      {4, {PageSpec{1, std::nullopt}}, "Those pages are the whole of report.pdf"},
      {4, {PageSpec{6, std::nullopt}}, "report.pdf has only 4 pages"},
      {1, {PageSpec{3, std::nullopt}}, "report.pdf has only 1 page"},
  };
  for (const auto& c : cases) {
    write_report(c.pages);
    const auto parts = split_pdf(env, tmp / "report.pdf", c.specs, tmp.path(), CancelFlag(), nullptr);
    ASSERT_FALSE(parts.has_value());
    EXPECT_EQ(parts.error(), EngineError::message(c.message));
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"report.pdf"});
  }
}

TEST_F(PdfSplitTest, ASingleRangeIsOneFileBesideTheSource) {
  write_report(4);
  const std::vector<PageSpec> specs{PageSpec{2, 3}};
  const auto first = split_pdf(env, tmp / "report.pdf", specs, tmp.path(), CancelFlag(), nullptr);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, std::vector<fs::path>{tmp / "report 002-003.pdf"});
  EXPECT_EQ(test::qpdf_pages(first->front()), 2);
  const auto second = split_pdf(env, tmp / "report.pdf", specs, tmp.path(), CancelFlag(), nullptr);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, std::vector<fs::path>{tmp / "report 002-003 2.pdf"});
}

TEST_F(PdfSplitTest, CancelAndUnreadableLeaveNothing) {
  write_report(3);
  CancelFlag cancel;
  const auto cancelled =
      split_pdf(env, tmp / "report.pdf", {}, tmp.path(), cancel, [&cancel](double) { cancel.set(); });
  EXPECT_EQ(cancelled.error(), EngineError::cancelled());
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"report.pdf"});

  test::write_file(tmp / "broken.pdf", "nothing");
  EXPECT_EQ(split_pdf(env, tmp / "broken.pdf", {}, tmp.path(), CancelFlag(), nullptr).error(),
            EngineError::unreadable("broken.pdf"));
}

}  // namespace
}  // namespace kov::engines
