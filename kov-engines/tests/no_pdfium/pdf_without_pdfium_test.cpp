// Runs in a process of its own: PDFium is bound once per process, and here the tool folder only
// ever holds a file of that name that is not a loadable library.
#include <gtest/gtest.h>

#include "actions/pdf_actions.hpp"
#include "actions/pdf_render.hpp"
#include "engine_run.hpp"
#include "kov/engines/documents.hpp"
#include "pdf_fixtures.hpp"
#include "test_support.hpp"
#include "tool_folders.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::PdfFixture;
using test::TempDir;
namespace fs = std::filesystem;

// Each test gets a fresh tool folder whose only content is a text file under the library's name,
// plus a two-page PDF with a title.
class WithoutPdfium : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "tools");
    test::write_file(tmp / "tools" / "libpdfium.so", "not a library");
    env.tools.dirs = {tmp / "tools"};
    PdfFixture fixture;
    fixture.page("Some text").page("More text").info("title");
    fixture.write(tmp / "doc.pdf");
  }
  TempDir tmp;
  EngineEnv env;
};

TEST_F(WithoutPdfium, RenderingAndTextAreNotFound) {
  const EngineError missing = EngineError::not_found("PDFium");
  EXPECT_EQ(missing.display(), "PDFium not found");
  // Rendering, text, page images and conversions to text or DOCX all report the same not-found
  // error.
  EXPECT_EQ(render_pdf_preview(env, tmp / "doc.pdf", 1400, tmp / "p.png").error(), missing);
  EXPECT_EQ(pdf_text(env, tmp / "doc.pdf").error(), missing);
  EXPECT_EQ(pdf_to_images(env, tmp / "doc.pdf", Format::Png, tmp.path(), CancelFlag(), nullptr).error(), missing);
  for (const Format target : {Format::Txt, Format::Docx}) {
    EXPECT_EQ(
        test::run_engine_on(env, tmp / "doc.pdf", Format::Pdf, act::Convert{target}, tmp / "out", CancelFlag()).error(),
        missing);
  }
  // None of the failed calls leaves an output behind, including the "doc (PNG)" folder that page
  // images would use.
  EXPECT_FALSE(fs::exists(tmp / "out"));
  EXPECT_FALSE(fs::exists(tmp / "p.png"));
  EXPECT_FALSE(fs::exists(tmp / "doc (PNG)"));
}

TEST_F(WithoutPdfium, TheFirstOutcomeStandsUntilRestart) {
  ASSERT_FALSE(pdf_text(env, tmp / "doc.pdf").has_value());
  ASSERT_TRUE(test::repo_tool_present("libpdfium.so"));
  // The real library is put in place after the first failure; the same error must still come back.
  fs::copy_file(test::repo_tools_dir() / "libpdfium.so", tmp / "tools" / "libpdfium.so",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(pdf_text(env, tmp / "doc.pdf").error(), EngineError::not_found("PDFium"));
}

// Compress, metadata removal, crop, split and page size all run without PDFium.
TEST_F(WithoutPdfium, ObjectActionsNeedNoRenderer) {
  for (const Action& action :
       {Action{act::Compress{}}, Action{act::RemoveMetadata{}}, Action{act::Crop{CropRect{0, 0, 100, 100}}}}) {
    EXPECT_TRUE(
        test::run_engine_on(env, tmp / "doc.pdf", Format::Pdf, action, tmp / "out.pdf", CancelFlag()).has_value());
  }
  const auto parts = split_pdf(env, tmp / "doc.pdf", {}, tmp.path(), CancelFlag(), nullptr);
  ASSERT_TRUE(parts.has_value()) << parts.error().display();
  EXPECT_EQ(parts->size(), 2u);
  // The fixture's pages measure 612 by 792 points.
  EXPECT_EQ(pdf_page_size(tmp / "doc.pdf"), (std::pair{612.0, 792.0}));
}

TEST_F(WithoutPdfium, SharingNeedsPdfiumOnlyWhenTheObjectPassDoesNotFit) {
  fs::create_directories(tmp / "scratch");
  env.scratch_root = tmp / "scratch";
  // With a limit of 1'000'000, the object-level pass alone gets under it; with 10, it cannot, and
  // the job needs PDFium.
  const auto fits = test::run_engine_on(env, tmp / "doc.pdf", Format::Pdf, act::CompressForSharing{1'000'000},
                                        tmp / "small.pdf", CancelFlag(), nullptr);
  ASSERT_TRUE(fits.has_value()) << fits.error().display();
  EXPECT_GT(fs::file_size(tmp / "small.pdf"), 0u);

  const auto over = test::run_engine_on(env, tmp / "doc.pdf", Format::Pdf, act::CompressForSharing{10},
                                        tmp / "tiny.pdf", CancelFlag(), nullptr);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), EngineError::not_found("PDFium"));
  // The job's work folder went with it.
  EXPECT_TRUE(fs::is_empty(tmp / "scratch"));
}

}  // namespace
}  // namespace kov::engines
