#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "codecs/pdf_document.hpp"
#include "codecs/pdf_page_boxes.hpp"
#include "pdf_checks.hpp"
#include "pdf_fixtures.hpp"
#include "test_support.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::PdfFixture;
using test::ReadBack;
using test::TempDir;
namespace fs = std::filesystem;

PdfDocument load(PdfFixture& fixture, const TempDir& tmp, const char* name = "in.pdf") {
  fixture.write(tmp / name);
  auto doc = read_pdf_document(tmp / name);
  if (!doc) throw std::runtime_error("fixture did not load: " + doc.error().display());
  return std::move(*doc);
}

TEST(PdfDocumentRead, RefusesWhatCannotBeEdited) {
  TempDir tmp;
  test::write_file(tmp / "garbage.pdf", "%PDF-1.4\nthis is not a PDF at all");
  test::write_file(tmp / "empty.pdf", "");
  PdfFixture().page("secret").write_encrypted(tmp / "locked.pdf", "secret");
  PdfFixture().write(tmp / "no-pages.pdf");
  for (const char* name : {"missing.pdf", "garbage.pdf", "empty.pdf", "locked.pdf", "no-pages.pdf"}) {
    const auto doc = read_pdf_document(tmp / name);
    ASSERT_FALSE(doc.has_value()) << name;
    EXPECT_EQ(doc.error(), PdfOpError::unreadable()) << name;
    EXPECT_EQ(doc.error().display(), "unreadable PDF");
  }
  // Encrypted with an empty user password opens without one, and is still refused, as protected.
  PdfFixture().page("open").write_encrypted(tmp / "owner-only.pdf", "");
  const auto owner_only = read_pdf_document(tmp / "owner-only.pdf");
  ASSERT_FALSE(owner_only.has_value());
  EXPECT_EQ(owner_only.error(), PdfOpError::protected_document());
  EXPECT_EQ(owner_only.error().display(), "protected PDF");
  PdfFixture().page("fine").write(tmp / "fine.pdf");
  EXPECT_TRUE(read_pdf_document(tmp / "fine.pdf").has_value());
}

TEST(PdfDocumentWrite, StripMetadataRemovesInfoAndXmpAndTheirObjects) {
  TempDir tmp;
  PdfFixture fixture;
  fixture.page("kept text").info("Quarterly secrets").xmp("<x:xmpmeta>xmp-marker</x:xmpmeta>");
  PdfDocument doc = load(fixture, tmp);
  strip_pdf_metadata(doc);
  ASSERT_TRUE(write_pdf_document(doc, tmp / "out.pdf").has_value());

  EXPECT_TRUE(test::qpdf_check(tmp / "out.pdf").success) << test::qpdf_check(tmp / "out.pdf").output;
  ReadBack back(tmp / "out.pdf");
  EXPECT_FALSE(back.q.getTrailer().hasKey("/Info"));
  EXPECT_FALSE(back.q.getRoot().hasKey("/Metadata"));
  // Pruned, not merely unlinked.
  for (auto& obj : back.q.getAllObjects()) {
    if (obj.isDictionary()) {
      EXPECT_FALSE(obj.hasKey("/Title"));
    }
    if (obj.isStream()) {
      EXPECT_NE(obj.getDict().getKey("/Type").unparse(), "/Metadata");
    }
  }
  EXPECT_NE(test::poppler_text(tmp / "out.pdf").find("kept text"), std::string::npos);
}

TEST(PdfDocumentWrite, ReportsTheFileSystemText) {
  TempDir tmp;
  PdfFixture fixture;
  fixture.page("x");
  PdfDocument doc = load(fixture, tmp);
  struct Case {
    fs::path path;
    int error;
  };
  // The file cannot be made; the disk fills while the document streams into it.
  const Case cases[] = {{tmp / "no-such-folder" / "out.pdf", ENOENT}, {"/dev/full", ENOSPC}};
  for (const Case& c : cases) {
    const auto written = write_pdf_document(doc, c.path);
    ASSERT_FALSE(written.has_value()) << c.path;
    EXPECT_EQ(written.error().kind, PdfOpError::Kind::Failed);
    EXPECT_EQ(written.error().display(), std::error_code(c.error, std::system_category()).message());
  }
}

TEST(PdfPageBoxes, FirstPageSizeAsDisplayed) {
  struct Case {
    const char* what;
    std::string page_extra;   // on the page
    std::string pages_extra;  // on the Pages node
    double width, height;
  };
  const std::vector<Case> cases = {
      {"corners normalised", "/MediaBox [612 792 0 0]", "", 612, 792},
      {"inherited box, rotate 90", "", "/MediaBox [0 0 595 842] /Rotate 90", 842, 595},
      {"rotate -270", "", "/MediaBox [0 0 595 842] /Rotate -270", 842, 595},
      {"rotate 180", "", "/MediaBox [0 0 595 842] /Rotate 180", 595, 842},
      {"rotate 270 on the page", "/MediaBox [0 0 595 842] /Rotate 270", "", 842, 595},
      {"real rotate counts as none", "/MediaBox [0 0 595 842] /Rotate 90.0", "", 595, 842},
      {"rotate 45 does not swap", "/MediaBox [0 0 595 842] /Rotate 45", "", 595, 842},
      {"crop box wins", "/MediaBox [0 0 595 842] /CropBox [10 20 110 220]", "", 100, 200},
      {"inherited crop box", "/MediaBox [0 0 595 842]", "/CropBox [0 0 300 400]", 300, 400},
      {"box of five numbers", "/MediaBox [0 0 595 842 1]", "", -1, -1},
      {"box with a name skipped", "/MediaBox [0 /x 0 595 842]", "", 595, 842},
      {"box not an array", "/MediaBox 5", "", -1, -1},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    PdfFixture fixture;
    fixture.page("p", 0, 0, c.page_extra, false).pages_entries(c.pages_extra);
    PdfDocument doc = load(fixture, tmp);
    const auto size = first_page_size(doc);
    if (c.width < 0) {
      EXPECT_FALSE(size.has_value()) << c.what;
    } else {
      ASSERT_TRUE(size.has_value()) << c.what;
      EXPECT_DOUBLE_EQ(size->first, c.width) << c.what;
      EXPECT_DOUBLE_EQ(size->second, c.height) << c.what;
    }
  }
}

// A page under `depth` Pages nodes, the MediaBox only on the top one.
PdfDocument deep_tree(const TempDir& tmp, int depth) {
  PdfFixture fixture;
  fixture.page("deep", 0, 0, "", false).pages_entries("/MediaBox [0 0 100 200]");
  QPDF& q = fixture.qpdf();
  QPDFObjectHandle root_pages = q.getRoot().getKey("/Pages");
  QPDFObjectHandle page = root_pages.getKey("/Kids").getArrayItem(0);
  QPDFObjectHandle parent = root_pages;
  for (int i = 1; i < depth; ++i) {
    QPDFObjectHandle node = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Count 1 >>"));
    node.replaceKey("/Parent", parent);
    parent.replaceKey("/Kids", QPDFObjectHandle::newArray({node}));
    parent = node;
  }
  parent.replaceKey("/Kids", QPDFObjectHandle::newArray({page}));
  page.replaceKey("/Parent", parent);
  return load(fixture, tmp);
}

TEST(PdfPageBoxes, InheritanceLooksAtThirtyTwoDictionaries) {
  TempDir tmp;
  {
    PdfDocument doc = deep_tree(tmp, 31);  // the page and 31 Pages nodes: 32 dictionaries
    EXPECT_TRUE(first_page_size(doc).has_value());
  }
  PdfDocument doc = deep_tree(tmp, 32);
  EXPECT_FALSE(first_page_size(doc).has_value());
  const auto cropped = crop_pdf_pages(doc, {0, 0, 0.5, 0.5});
  ASSERT_FALSE(cropped.has_value());
  EXPECT_EQ(cropped.error(), PdfOpError::unreadable());
}

TEST(PdfPageBoxes, CropSetsTheSameRelativeAreaOnEveryPage) {
  struct Case {
    const char* what;
    std::string extra;
    CropFractions fractions;
    std::vector<double> crop;
  };
  const std::vector<Case> cases = {
      {"unrotated top left quarter", "/MediaBox [0 0 600 800]", {0, 0, 0.5, 0.5}, {0, 400, 300, 800}},
      {"rotated 90", "/MediaBox [0 0 800 600] /Rotate 90", {0, 0, 0.5, 0.5}, {0, 0, 400, 300}},
      {"rotated 180", "/MediaBox [0 0 600 800] /Rotate 180", {0.25, 0, 0.5, 0.25}, {150, 0, 450, 200}},
      {"rotated 270", "/MediaBox [0 0 800 600] /Rotate 270", {0, 0, 0.5, 0.5}, {400, 300, 800, 600}},
      {"offset box", "/MediaBox [100 100 700 900]", {0.5, 0.5, 0.5, 0.5}, {400, 100, 700, 500}},
      {"within the crop box",
       "/MediaBox [0 0 600 800] /CropBox [100 100 500 700]",
       {0, 0, 0.5, 0.5},
       {100, 400, 300, 700}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    PdfFixture fixture;
    fixture.page("a", 0, 0, c.extra + " /TrimBox [0 0 1 1] /ArtBox [0 0 1 1] /BleedBox [0 0 1 1]", false);
    PdfDocument doc = load(fixture, tmp);
    ASSERT_TRUE(crop_pdf_pages(doc, c.fractions).has_value()) << c.what;
    ASSERT_TRUE(write_pdf_document(doc, tmp / "out.pdf").has_value()) << c.what;
    ReadBack back(tmp / "out.pdf");
    EXPECT_EQ(back.box(0, "/CropBox"), c.crop) << c.what;
    QPDFObjectHandle page = back.page(0);
    EXPECT_FALSE(page.hasKey("/TrimBox") || page.hasKey("/ArtBox") || page.hasKey("/BleedBox")) << c.what;
    PdfFixture original;
    original.page("a", 0, 0, c.extra, false);
    original.write(tmp / "orig.pdf");
    EXPECT_EQ(back.box(0, "/MediaBox"), ReadBack(tmp / "orig.pdf").box(0, "/MediaBox")) << c.what;
  }
}

TEST(PdfPageBoxes, CropTwiceCropsTheCroppedArea) {
  TempDir tmp;
  PdfFixture fixture;
  fixture.page("a", 600, 800).page("b", 300, 400, "/Rotate 90");
  PdfDocument doc = load(fixture, tmp);
  ASSERT_TRUE(crop_pdf_pages(doc, {0, 0, 0.5, 0.5}).has_value());
  ASSERT_TRUE(write_pdf_document(doc, tmp / "once.pdf").has_value());
  auto again = read_pdf_document(tmp / "once.pdf");
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(crop_pdf_pages(*again, {0, 0, 0.5, 0.5}).has_value());
  ASSERT_TRUE(write_pdf_document(*again, tmp / "twice.pdf").has_value());
  ReadBack back(tmp / "twice.pdf");
  EXPECT_EQ(back.box(0, "/CropBox"), (std::vector<double>{0, 600, 150, 800}));
  // The rotated page: its displayed top left is the user-space bottom left.
  EXPECT_EQ(back.box(1, "/CropBox"), (std::vector<double>{0, 0, 75, 100}));
  EXPECT_TRUE(test::qpdf_check(tmp / "twice.pdf").success);
}

TEST(PdfSubset, KeepsTheRangeInOrderAndLeavesTheInputAlone) {
  TempDir tmp;
  PdfFixture fixture;
  for (int i = 1; i <= 5; ++i) fixture.page("Page number " + std::to_string(i));
  fixture.pages_entries("/Rotate 90");
  PdfDocument doc = load(fixture, tmp);
  auto part = pdf_subset(doc, {2, 3});
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(pdf_page_keys(doc).size(), 5u);
  ASSERT_TRUE(write_pdf_document(*part, tmp / "part.pdf").has_value());

  EXPECT_TRUE(test::qpdf_check(tmp / "part.pdf").success);
  EXPECT_EQ(test::qpdf_pages(tmp / "part.pdf"), 2);
  const std::string text = test::poppler_text(tmp / "part.pdf");
  const auto two = text.find("Page number 2");
  const auto three = text.find("Page number 3");
  EXPECT_NE(two, std::string::npos);
  EXPECT_NE(three, std::string::npos);
  EXPECT_LT(two, three);
  EXPECT_EQ(text.find("Page number 1"), std::string::npos);
  EXPECT_EQ(text.find("Page number 4"), std::string::npos);
  // The inherited rotation still applies to the kept pages.
  auto reread = read_pdf_document(tmp / "part.pdf");
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(first_page_size(*reread), (std::pair{792.0, 612.0}));
}

TEST(PdfSubset, PagesOfANestedTreeKeepWhatTheyInherit) {
  TempDir tmp;
  PdfFixture fixture;
  fixture.page("Nested one", 595, 842, "", false).page("Nested two", 595, 842, "", false).page("Top three", 300, 400);
  // Pages 1 and 2 move under an intermediate node that gives them their box and rotation.
  QPDF& q = fixture.qpdf();
  QPDFObjectHandle root = q.getRoot().getKey("/Pages");
  std::vector<QPDFObjectHandle> kids = root.getKey("/Kids").getArrayAsVector();
  QPDFObjectHandle node =
      q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Count 2 /MediaBox [0 0 595 842] /Rotate 90 >>"));
  node.replaceKey("/Parent", root);
  node.replaceKey("/Kids", QPDFObjectHandle::newArray({kids[0], kids[1]}));
  kids[0].replaceKey("/Parent", node);
  kids[1].replaceKey("/Parent", node);
  root.replaceKey("/Kids", QPDFObjectHandle::newArray({node, kids[2]}));
  PdfDocument doc = load(fixture, tmp);

  auto part = pdf_subset(doc, {2, 3});
  ASSERT_TRUE(part.has_value());
  ASSERT_TRUE(write_pdf_document(*part, tmp / "part.pdf").has_value());
  EXPECT_TRUE(test::qpdf_check(tmp / "part.pdf").success);
  auto reread = read_pdf_document(tmp / "part.pdf");
  ASSERT_TRUE(reread.has_value());
  const auto keys = pdf_page_keys(*reread);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(inherited_page_attr(*reread, keys[0]), (PageBox{0, 0, 595, 842, 90}));
  EXPECT_EQ(inherited_page_attr(*reread, keys[1]), (PageBox{0, 0, 300, 400, 0}));
  const std::string text = test::poppler_text(tmp / "part.pdf");
  EXPECT_LT(text.find("Nested two"), text.find("Top three"));
  EXPECT_EQ(text.find("Nested one"), std::string::npos);
  // Every single page of the tree can be had on its own.
  for (std::uint64_t n = 1; n <= 3; ++n) {
    auto single = pdf_subset(doc, {n, n});
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(pdf_page_keys(*single).size(), 1u);
  }
}

TEST(PdfSubset, ACopyOfAnEditedDocumentKeepsTheEdits) {
  TempDir tmp;
  PdfFixture fixture;
  fixture.page("one", 600, 800).page("two", 600, 800);
  PdfDocument doc = load(fixture, tmp);
  ASSERT_TRUE(crop_pdf_pages(doc, {0, 0, 0.5, 0.5}).has_value());
  auto part = pdf_subset(doc, {2, 2});
  ASSERT_TRUE(part.has_value());
  ASSERT_TRUE(write_pdf_document(*part, tmp / "part.pdf").has_value());
  ReadBack back(tmp / "part.pdf");
  ASSERT_EQ(back.q.getAllPages().size(), 1u);
  EXPECT_EQ(back.box(0, "/CropBox"), (std::vector<double>{0, 400, 300, 800}));
}

}  // namespace
}  // namespace kov::engines
