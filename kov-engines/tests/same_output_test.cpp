// The bytes the PDF engine writes, pinned: re-encoded images, whole Compress and Remove Metadata
// files, and page images, for fixtures made here. Faster code paths (threads, fewer copies) must
// not change a byte of them. The /ID of a written PDF is seeded with the time, so it is blanked
// before hashing.

#include <gtest/gtest.h>

#include <regex>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "actions/pdf_actions.hpp"
#include "actions/pdf_render.hpp"
#include "codecs/pdf_document_impl.hpp"
#include "codecs/pdf_image_recompress.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "pdf_fixtures.hpp"
#include "test_digest.hpp"
#include "test_support.hpp"
#include "tool_folders.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::FixtureImage;
using test::PdfFixture;
using test::TempDir;
namespace fs = std::filesystem;
using Enc = FixtureImage::Encoding;

// Images of every kind the re-encoder takes, scaled across and down, by more and by less than half.
void add_images(PdfFixture& fixture) {
  fixture.image_page(test::fixture_image(2000, 1000, 3, Enc::Flate));
  fixture.image_page(test::fixture_image(900, 2500, 3, Enc::Raw));
  fixture.image_page(test::fixture_image(2000, 500, 1, Enc::FlatePredicted));
  fixture.image_page(test::fixture_image(3000, 2000, 3, Enc::Dct));
  fixture.image_page(test::fixture_image(2400, 1200, 1, Enc::Dct));
  fixture.image_page(test::fixture_image(5000, 300, 3, Enc::Flate));
  fixture.image_page(test::fixture_image(800, 600, 3, Enc::Raw));
  fixture.image_page(test::fixture_image(700, 300, 3, Enc::A85Flate));
}

std::string blank_ids(std::string pdf) {
  static const std::regex id(R"(/ID \[<([0-9a-f]*)><([0-9a-f]*)>\])");
  std::string out;
  auto last = pdf.cbegin();
  for (std::sregex_iterator it(pdf.begin(), pdf.end(), id), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    out += "/ID [<" + std::string((*it)[1].length(), '0') + "><" + std::string((*it)[2].length(), '0') + ">]";
    last = (*it)[0].second;
  }
  out.append(last, pdf.cend());
  return out;
}

TEST(SameOutput, ReEncodedImagesKeepTheirBytes) {
  TempDir tmp;
  PdfFixture fixture;
  add_images(fixture);
  fixture.write(tmp / "in.pdf");
  // One image after the other, and several at once.
  for (unsigned workers : {1u, 2u, 8u}) {
    SCOPED_TRACE(workers);
    auto doc = read_pdf_document(tmp / "in.pdf");
    ASSERT_TRUE(doc.has_value());
    ASSERT_TRUE(recompress_pdf_images(*doc, 1654, 70, {}, workers).has_value());
    std::string streams;
    for (QPDFObjectHandle page : doc->impl().qpdf->getAllPages()) {
      QPDFObjectHandle image = page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
      auto raw = image.getRawStreamData();
      streams += image.getDict().getKey("/Width").unparse() + "x" + image.getDict().getKey("/Height").unparse() + ":";
      streams += test::sha256_hex(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
      streams += "\n";
    }
    EXPECT_EQ(streams,
              "1654x827:767b4756616410cf280fc0caa3b25e16a94023dea6ea058bd3256ce8ad2d3807\n"
              "595x1654:187a9bd09d12a4f9f035b0871bf9dac76bd4bd5dd47d5d559624d9f4f57e95dd\n"
              "1654x414:f008eed8cfb4fddd37c15bdfe7d04a8714727628eae0211bbe3a29cbf1eb9908\n"
              "1654x1103:6edc227af499e57d075ed118f58fcf1aa7f175cd28de8ba51b30b6b641a99060\n"
              "1654x827:9fc439b9ae54e7c5ab3aee18fe3615b9c488740af0353b9743886b96eabf7bd3\n"
              "1654x99:db27ac3a2a2082b256275d70b2b7070131e02bc7f72b55d1125b6f5c19eab8ea\n"
              "800x600:9265dfe2e1caba1856ec77f4582c0d6ba5aded767e2254f6225d40576c71ca0b\n"
              "700x300:250ca2cab5ff6b7980bf789f0bb91530405567e6457f7f497a8abd213a46ba35\n");
  }
}

TEST(SameOutput, CompressAndRemoveMetadataWriteTheSameFiles) {
  TempDir tmp;
  PdfFixture fixture;
  add_images(fixture);
  fixture.page("Some text");
  fixture.info("A title");
  fixture.write(tmp / "in.pdf");
  const EngineEnv env = test::repo_tools_env();
  const SourceFile source{tmp / "in.pdf", Format::Pdf, FormatKind::Pdf, fs::file_size(tmp / "in.pdf")};
  const CancelFlag cancel;
  const ProgressFn progress;
  struct Case {
    const char* name;
    Action action;
    Engine engine;
    const char* sha256;
  };
  const Case cases[] = {
      {"compress", act::Compress{}, compress_pdf, "a23345518714c346285a98be1034c758191adea2d605020bba0dfa481636dfe8"},
      {"remove metadata", act::RemoveMetadata{}, remove_pdf_metadata,
       "a36df6c35c13228115220bdf88c469cd3239f419330cb8055f7c924377fed682"},
  };
  for (const Case& c : cases) {
    const fs::path out = tmp / (std::string(c.name) + ".pdf");
    ASSERT_TRUE(c.engine(EngineJob{env, source, c.action, out, cancel, progress}).has_value()) << c.name;
    EXPECT_EQ(test::sha256_hex(blank_ids(test::read_file(out))), c.sha256) << c.name;
  }
}

// The pages of a PDF written as images of one format, and each page file's SHA-256 in order.
struct PageHashes {
  Format target;
  std::vector<std::string> sha256;
};

void expect_page_hashes(const fs::path& pdf, const PageHashes& want) {
  const auto pages = pdf_to_images(test::repo_tools_env(), pdf, want.target, pdf.parent_path(), CancelFlag(), {});
  ASSERT_TRUE(pages.has_value()) << pages.error().display();
  std::vector<std::string> got;
  for (const fs::path& page : *pages) got.push_back(test::sha256_hex(test::read_file(page)));
  EXPECT_EQ(got, want.sha256) << format_label(want.target);
}

TEST(SameOutput, PageImagesKeepTheirBytes) {
  ASSERT_TRUE(test::repo_tool_present("libpdfium.so"));
  TempDir tmp;
  PdfFixture fixture;
  fixture.page("Page one, with some text");
  fixture.image_page(test::fixture_image(600, 400, 3, Enc::Flate), 612, 792);
  fixture.write(tmp / "report.pdf");
  const PageHashes cases[] = {
      {Format::Jpg,
       {"05385d37cbdfa984608c413618a58dc095bfd78ba7147e915d5f5cc1376df97e",
        "682a200cd2aa1c475ca3220daed21f889d3f97cb9443729ff4ef6955539246f0"}},
      {Format::Png,
       {"0898e70babea561ed38beb94b363c4826eda0ea32e4c35b72dee2f1d536d9da6",
        "4745e87cca5e654ba72c81772d2b88ec4a05c17f3ac092f94dbaa4f058021e55"}},
  };
  for (const PageHashes& c : cases) expect_page_hashes(tmp / "report.pdf", c);
}

// Pages of different sizes and content, so that each file's bytes tell its page apart: every page
// keeps its bytes and its place, however the work is spread over threads.
TEST(SameOutput, EveryPageImageKeepsItsBytesAndPlace) {
  ASSERT_TRUE(test::repo_tool_present("libpdfium.so"));
  TempDir tmp;
  PdfFixture fixture;
  fixture.page("First page");
  fixture.image_page(test::fixture_image(300, 200, 3, Enc::Flate), 300, 200);
  fixture.page("Third, a landscape page", 792, 612);
  fixture.image_page(test::fixture_image(200, 400, 1, Enc::Dct), 200, 400);
  fixture.page("Fifth and last", 400, 300);
  fixture.write(tmp / "report.pdf");
  const PageHashes cases[] = {
      {Format::Jpg,
       {"0e9ad6e3f3487380f142078ee5bc8a585ed96466ffb1825172672151176be133",
        "11726e528fc2926204d5836639a0310b9ac69e3d996001165c6df0aa9c363dc6",
        "cd9682427e418ce787eeb147b5f17589a91b4619d784323b94df8ea034588962",
        "a6479bf4e80b4d807442a0ee20253a9018fc12ccb5de6d541d01ad120e07c3ca",
        "4d7443c333d859cc6ef9e4d934f042656a3da0b58a7e4566cb8d2701d5f75062"}},
      {Format::Png,
       {"70da629ce6427042f6e888f9389f63beb799126bb689fcb5ab37317e669a887d",
        "b6d0dc3de23559673002a08f4329c61740d86916beb42963c7220ef26b3c91d6",
        "c74741f66aac7b924493b86f13a94e8eee652b243682a5d1ace30d125b81eeae",
        "51623dcb126592926fd684254a26551486eca565196e5ec0cc7afe159aeb9a2a",
        "5991a7f053244ffee86ed676dfea508067d17a43a077ef61222d438a60fcc2c6"}},
  };
  for (const PageHashes& c : cases) expect_page_hashes(tmp / "report.pdf", c);
}

TEST(SameOutput, SharingRasterKeepsItsBytes) {
  ASSERT_TRUE(test::repo_tool_present("libpdfium.so"));
  TempDir tmp;
  PdfFixture fixture;
  fixture.page("Page one, with some text");
  // Noise keeps the object-level candidate large, so a raster pass wins.
  FixtureImage grain = test::fixture_image(1200, 1200, 3, Enc::Flate);
  grain.noise = true;
  fixture.image_page(grain, 612, 792);
  fixture.write(tmp / "report.pdf");
  const EngineEnv env = test::repo_tools_env();
  const SourceFile source{tmp / "report.pdf", Format::Pdf, FormatKind::Pdf, fs::file_size(tmp / "report.pdf")};
  // A budget nothing fits: every raster pass is made and the smallest kept.
  const Action action = act::CompressForSharing{1};
  const CancelFlag cancel;
  const ProgressFn progress;
  ASSERT_TRUE(share_pdf(EngineJob{env, source, action, tmp / "out.pdf", cancel, progress}).has_value());
  const std::string written = test::read_file(tmp / "out.pdf");
  ASSERT_EQ(written.find("/ID"), std::string::npos) << "not a raster candidate";
  EXPECT_EQ(test::sha256_hex(written), "a1ba2bcb35d8212748a0bb21d63221e97c81d2b474dc59aad61906f44f8ac3ff");
}

}  // namespace
}  // namespace kov::engines
