// Convert, Compress and RemoveMetadata through the real vips (and ffmpeg for BMP), one table row
// per source/target pair so that every source format is decoded and every target encoded.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

#include "actions/image_actions.hpp"
#include "engine_run.hpp"
#include "image_fixtures.hpp"
#include "kov/core/lossy_text.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using namespace kov::test;

// Pixel checks allow for JPEG and palette rounding.
void expect_colour(const std::filesystem::path& file, int x, int y, const std::vector<std::uint8_t>& rgb,
                   double tolerance = 60) {
  // Extra bands, such as alpha, pass the size check. Only the first rgb.size() bands are compared,
  // each within the tolerance.
  const auto px = pixel_at(file, x, y);
  ASSERT_GE(px.size(), rgb.size()) << file << " at " << x << "," << y;
  for (std::size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(px[i], rgb[i], tolerance) << "band " << i << " at " << x;
}

// What the test expects to find in the output.
enum class Kind { Jpeg, Png, Heic, Avif, Webp, Tiff, Gif, Bmp, Pdf };

// Fields stay empty when the tool output does not match, so a broken PDF fails the comparisons
// instead of throwing.
struct PdfFacts {
  std::string size;   // "64 x 48 pts"
  std::string color;  // pdfimages' colour column
  std::string comps;  // components
};

PdfFacts pdf_facts(const std::filesystem::path& pdf) {
  PdfFacts facts;
  // Runs of spaces are collapsed to one so the page-size pattern matches however pdfinfo aligns
  // its columns.
  const std::string info = std::regex_replace(run_command({"pdfinfo", pdf.string()}).out, std::regex(" +"), " ");
  std::smatch m;
  if (std::regex_search(info, m, std::regex("Page size: ([0-9.]+ x [0-9.]+ pts)"))) facts.size = m[1];
  std::istringstream list(run_command({"pdfimages", "-list", pdf.string()}).out);
  std::string line;
  // The first two lines of pdfimages -list are its header and dashed rule; the third describes the
  // first image.
  std::getline(list, line);
  std::getline(list, line);
  if (std::getline(list, line)) {
    std::istringstream cols(line);
    std::vector<std::string> tokens{std::istream_iterator<std::string>(cols), std::istream_iterator<std::string>()};
    // Token 5 is the colour column and token 6 the component count, so at least seven tokens are
    // needed.
    if (tokens.size() > 6) {
      facts.color = tokens[5];
      facts.comps = tokens[6];
    }
  }
  return facts;
}

// Checks the file is of the kind, w x h, and renders red on the left and `right` on the right.
void expect_output(const std::filesystem::path& out, Kind kind, std::uint32_t w, std::uint32_t h,
                   const std::vector<std::uint8_t>& left, const std::vector<std::uint8_t>& right,
                   double tolerance = 60) {
  ASSERT_TRUE(std::filesystem::exists(out));
  // For every kind except PDF, the pixel checks read the output itself; PDF replaces this with a
  // rendered PNG.
  std::filesystem::path pixels = out;
  TempDir render;
  switch (kind) {
    case Kind::Jpeg: EXPECT_EQ(header_field(out, "vips-loader"), "jpegload"); break;
    case Kind::Png: EXPECT_EQ(header_field(out, "vips-loader"), "pngload"); break;
    case Kind::Webp: EXPECT_EQ(header_field(out, "vips-loader"), "webpload"); break;
    case Kind::Tiff: EXPECT_EQ(header_field(out, "vips-loader"), "tiffload"); break;
    case Kind::Gif: EXPECT_EQ(header_field(out, "vips-loader"), "gifload"); break;
    // HEIC and AVIF are told apart by the compression the heif header records.
    case Kind::Heic: EXPECT_EQ(header_field(out, "heif-compression"), "hevc"); break;
    case Kind::Avif: EXPECT_EQ(header_field(out, "heif-compression"), "av1"); break;
    case Kind::Bmp: EXPECT_EQ(read_file(out).substr(0, 2), "BM"); break;
    case Kind::Pdf: {
      EXPECT_EQ(run_command({"qpdf", "--check", out.string()}).status, 0);
      const PdfFacts facts = pdf_facts(out);
      EXPECT_EQ(facts.size, fmt::format("{} x {} pts", w, h));
      // The page declares an RGB image; its JPEG must have three components to show at all.
      EXPECT_EQ(facts.color, "rgb");
      EXPECT_EQ(facts.comps, "3");
      // At 72 dpi one point becomes one pixel, so a 64 x 48 pts page renders as 64 x 48 pixels,
      // and -singlefile names the render p.png.
      ASSERT_EQ(
          run_command({"pdftoppm", "-png", "-r", "72", "-singlefile", out.string(), (render / "p").string()}).status,
          0);
      pixels = render / "p.png";
      break;
    }
  }
  EXPECT_EQ(header_field(pixels, "width"), std::to_string(w));
  EXPECT_EQ(header_field(pixels, "height"), std::to_string(h));
  // For 64 x 48 the samples are taken at (8, 24) and (56, 24), one eighth in from each edge and at
  // half height.
  expect_colour(pixels, static_cast<int>(w / 8), static_cast<int>(h / 2), left, tolerance);
  expect_colour(pixels, static_cast<int>(w - w / 8), static_cast<int>(h / 2), right, tolerance);
}

class ImageEngineTest : public ::testing::Test {
 protected:
  // The work folder must exist before the engine runs, since env_with points the engines at it.
  ImageEngineTest() { std::filesystem::create_directories(dir_ / "tmp"); }
  // Runs after each test body, so a work folder left behind by any action, successful or not,
  // fails that test.
  ~ImageEngineTest() override {
    // Whatever happened, no work folder is left behind.
    EXPECT_TRUE(names_in(dir_ / "tmp").empty());
  }

  // The engines' environment with these tools, its work folders in the test's own temporary folder.
  EngineEnv env_with(ToolDirs tools) const { return EngineEnv{std::move(tools), "Downloads", dir_ / "tmp"}; }

  TempDir dir_;
  ToolDirs tools_ = system_tools();
  CancelFlag cancel_;
};

// Each row is one source and target pair. bands is compared only when set, and tolerance widens
// the pixel check for CMYK rows.
struct ConvertCase {
  const char* name;
  Format source;
  Look look;
  Format target;
  Kind kind;
  std::vector<std::uint8_t> left;
  std::vector<std::uint8_t> right;   // white where transparency was flattened
  std::optional<std::string> bands;  // checked when set
  double tolerance = 60;             // CMYK blue is out of gamut and comes back duller
};

// gtest prints a failing parameter through this overload, so failures show the row's name instead
// of raw bytes.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::uint8_t> kWhite{255, 255, 255};

class ConvertTest : public ImageEngineTest, public ::testing::WithParamInterface<ConvertCase> {};

TEST_P(ConvertTest, WritesTheTargetFormatUprightWithItsPixels) {
  const ConvertCase& c = GetParam();
  const auto src = make_image(dir_.path(), "src", c.source, c.look);
  const auto out = dir_ / "out.kovpartial";
  write_file(out, "");  // the engine entry hands over an empty temporary
  // Every row expects a 64 x 48 output split into a left colour and a right colour.
  const auto done = image_action(env_with(tools_), src, c.source, act::Convert{c.target}, out, cancel_);
  ASSERT_TRUE(done.has_value()) << done.error().display();
  expect_output(out, c.kind, 64, 48, c.left, c.right, c.tolerance);
  if (c.bands) {
    EXPECT_EQ(header_field(out, "bands"), *c.bands);
  }
  // Nothing but the source and the output in the folder.
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"out.kovpartial", src.filename().string(), "tmp"}));
}

// Across the rows, each format appears at least once as a source and once as a target. Alpha
// sources expect white on the right where the target flattens (JPG, BMP, PDF) and blue where alpha
// is kept. The lambda turns each row's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    EverySourceAndTarget, ConvertTest,
    ::testing::Values(
        ConvertCase{"JpgToPng", Format::Jpg, Look::Opaque, Format::Png, Kind::Png, kRed, kBlue, "3"},
        ConvertCase{"PngAlphaToJpgOnWhite", Format::Png, Look::Alpha, Format::Jpg, Kind::Jpeg, kRed, kWhite, "3"},
        ConvertCase{"HeicToWebp", Format::Heic, Look::Opaque, Format::Webp, Kind::Webp, kRed, kBlue, {}},
        ConvertCase{
            "WebpAlphaToAvifKeepsAlpha", Format::Webp, Look::Alpha, Format::Avif, Kind::Avif, kRed, {0, 0, 255}, "4"},
        ConvertCase{"AvifToTiff", Format::Avif, Look::Opaque, Format::Tiff, Kind::Tiff, kRed, kBlue, {}},
        ConvertCase{"TiffAlphaToBmpOnWhite", Format::Tiff, Look::Alpha, Format::Bmp, Kind::Bmp, kRed, kWhite, {}},
        ConvertCase{"BmpToGif", Format::Bmp, Look::Opaque, Format::Gif, Kind::Gif, kRed, kBlue, {}},
        ConvertCase{"GifToPdf", Format::Gif, Look::Opaque, Format::Pdf, Kind::Pdf, kRed, kBlue, {}},
        ConvertCase{"PngToHeic", Format::Png, Look::Opaque, Format::Heic, Kind::Heic, kRed, kBlue, {}},
        ConvertCase{
            "PngAlphaToWebpKeepsAlpha", Format::Png, Look::Alpha, Format::Webp, Kind::Webp, kRed, {0, 0, 255}, "4"},
        ConvertCase{"PngAlphaToPdfOnWhite", Format::Png, Look::Alpha, Format::Pdf, Kind::Pdf, kRed, kWhite, {}},
        // A one-band page JPEG under the page's RGB colour space renders blank.
        ConvertCase{"GrayPngToPdfIsAnRgbPage",
                    Format::Png,
                    Look::Gray,
                    Format::Pdf,
                    Kind::Pdf,
                    {40, 40, 40},
                    {200, 200, 200},
                    {}},
        // CMYK's black band is not alpha: flattening it gave a near-white picture.
        ConvertCase{"CmykTiffToJpgKeepsItsColours", Format::Tiff, Look::Cmyk, Format::Jpg, Kind::Jpeg, kRed, kBlue, "3",
                    120},
        ConvertCase{
            "CmykJpgToWebpKeepsItsColours", Format::Jpg, Look::Cmyk, Format::Webp, Kind::Webp, kRed, kBlue, {}, 120}),
    [](const ::testing::TestParamInfo<ConvertCase>& row) { return std::string(row.param.name); });

// The photo is stored sideways with orientation 6; every output must be upright with no turn left
// in its metadata, or viewers turn it a second time.
class RotatedPhotoTest : public ImageEngineTest {
 protected:
  // Each test gets a fresh rotated photo in its own folder.
  void SetUp() override { src_ = make_rotated_photo(dir_.path(), "photo"); }
  // 48 x 64 is the upright size; the check puts red near the top and blue near the bottom.
  void expect_upright(const std::filesystem::path& out, std::uint32_t w = 48, std::uint32_t h = 64) {
    EXPECT_EQ(header_field(out, "width"), std::to_string(w));
    EXPECT_EQ(header_field(out, "height"), std::to_string(h));
    expect_colour(out, static_cast<int>(w / 2), 6, kRed);
    // The blue check is skipped for short outputs, such as the 30-row crop, which hold only the
    // red top.
    if (h > 40) expect_colour(out, static_cast<int>(w / 2), static_cast<int>(h) - 6, kBlue);
    const std::string orientation = exif_tag(out, "Orientation");
    // A missing tag and orientation 1 both mean no turn is left for a viewer to apply.
    EXPECT_TRUE(orientation.empty() || orientation == "1") << "orientation " << orientation;
  }
  std::filesystem::path src_;
};

TEST_F(RotatedPhotoTest, ConvertKeepsMetadataWithoutTheTurn) {
  for (const Format target : {Format::Png, Format::Webp}) {
    // format_identifier gives each target its own file name, so the two outputs do not overwrite
    // each other.
    const auto out = dir_ / fmt::format("out-{}", format_identifier(target));
    ASSERT_TRUE(image_action(env_with(tools_), src_, Format::Jpg, act::Convert{target}, out, cancel_));
    expect_upright(out);
    EXPECT_EQ(exif_tag(out, "Artist"), "Kov Tester");
  }
  const auto pdf = dir_ / "out-pdf";
  ASSERT_TRUE(image_action(env_with(tools_), src_, Format::Jpg, act::Convert{Format::Pdf}, pdf, cancel_));
  // A 48 x 64 pts page shows the turn was applied before the PDF was built.
  EXPECT_EQ(pdf_facts(pdf).size, "48 x 64 pts");
}

TEST_F(RotatedPhotoTest, CompressKeepsMetadataWithoutTheTurn) {
  const auto out = dir_ / "out";
  ASSERT_TRUE(image_action(env_with(tools_), src_, Format::Jpg, act::Compress{}, out, cancel_));
  EXPECT_EQ(header_field(out, "vips-loader"), "jpegload");
  expect_upright(out);
  EXPECT_EQ(exif_tag(out, "Artist"), "Kov Tester");
}

// Remove Metadata copies the JPEG's data and keeps the turn alone, so it is shown as before.
TEST_F(RotatedPhotoTest, RemoveMetadataDropsEverythingButTheTurn) {
  const auto out = dir_ / "out";
  ASSERT_TRUE(image_action(env_with(tools_), src_, Format::Jpg, act::RemoveMetadata{}, out, cancel_));
  EXPECT_EQ(header_field(out, "vips-loader"), "jpegload");
  EXPECT_EQ(exif_tag(out, "Artist"), "");
  // The turn is the one tag kept, so the stored pixels stay sideways.
  EXPECT_EQ(exif_tag(out, "Orientation"), "6");
  const auto shown = dir_ / "shown.png";
  // vips autorot applies the tag the way a viewer would, and only then must the result be upright.
  ASSERT_EQ(run_command({"vips", "autorot", out.string(), shown.string()}).status, 0);
  expect_upright(shown);
}

TEST_F(RotatedPhotoTest, CropUsesUprightCoordinates) {
  const auto out = dir_ / "out";
  // The rectangle is in upright coordinates: the full 48-pixel width and the top 30 rows.
  ASSERT_TRUE(
      test::run_engine_on(env_with(tools_), src_, Format::Jpg, act::Crop{CropRect{0, 0, 48, 30}}, out, cancel_));
  expect_upright(out, 48, 30);
  // (40, 25) lies in the upright red top; cropping the sideways pixels would land elsewhere.
  expect_colour(out, 40, 25, kRed);
  EXPECT_EQ(exif_tag(out, "Artist"), "Kov Tester");
}

TEST_F(RotatedPhotoTest, SharingCopyIsTurnedOnlyOnce) {
  const auto out = dir_ / "out";
  // The format comes from the source's extension, falling back to Jpg.
  ASSERT_TRUE(test::run_engine_on(env_with(tools_), src_, format_from_path(lossy_path_text(src_)).value_or(Format::Jpg),
                                  act::CompressForSharing{25'000'000}, out, cancel_));
  expect_upright(out);
  // The sharing copy keeps no Artist, unlike Convert and Compress.
  EXPECT_EQ(exif_tag(out, "Artist"), "");
}

TEST_F(RotatedPhotoTest, EditorSizesAndPreviewAreUpright) {
  // image_info must report the upright 48 x 64, not the stored layout.
  EXPECT_EQ(image_info(tools_, src_, cancel_).value(), (PixelSize{48, 64}));
  const auto preview = dir_ / "preview-0.png";
  // A 1400 bound exceeds the picture, and expect_upright's 48 x 64 default shows the preview was
  // not enlarged.
  ASSERT_TRUE(make_thumbnail(tools_, src_, 1400, preview, cancel_));
  EXPECT_EQ(header_field(preview, "vips-loader"), "pngload");
  expect_upright(preview);
}

struct CompressCase {
  const char* name;
  Format source;
  Look look;
  Kind kind;
  bool palette;
};

void PrintTo(const CompressCase& c, std::ostream* os) { *os << c.name; }

class CompressTest : public ImageEngineTest, public ::testing::WithParamInterface<CompressCase> {};

TEST_P(CompressTest, WritesTheFormatTheOutputIsNamedAfter) {
  const CompressCase& c = GetParam();
  const auto src = make_image(dir_.path(), "src", c.source, c.look);
  const auto out = dir_ / "out";
  const auto done = image_action(env_with(tools_), src, c.source, act::Compress{}, out, cancel_);
  ASSERT_TRUE(done.has_value()) << done.error().display();
  const bool png = c.kind == Kind::Png;
  EXPECT_EQ(header_field(out, "vips-loader"), png ? "pngload" : c.kind == Kind::Webp ? "webpload" : "jpegload");
  // vips reports palette-bit-depth only for palette PNGs, so an empty field must go with palette
  // false.
  EXPECT_EQ(header_field(out, "palette-bit-depth").empty(), !c.palette);
  // Sources other than jpg, png and webp are written as what pick_jpg_or_png names them.
  if (c.source != Format::Jpg && c.source != Format::Png && c.source != Format::Webp) {
    EXPECT_EQ(pick_jpg_or_png(tools_, src), png ? Format::Png : Format::Jpg);
  }
  // (8, 24) lies in the red left half of the 64 x 48 source.
  expect_colour(out, 8, 24, kRed);
}

// Rows cover the sources that keep their format and the ones rewritten as JPG or palette PNG,
// including CMYK going to JPG despite having four bands.
INSTANTIATE_TEST_SUITE_P(
    Sources, CompressTest,
    ::testing::Values(CompressCase{"PngBecomesAPalettePng", Format::Png, Look::Opaque, Kind::Png, true},
                      CompressCase{"JpgStaysJpg", Format::Jpg, Look::Opaque, Kind::Jpeg, false},
                      CompressCase{"WebpStaysWebp", Format::Webp, Look::Opaque, Kind::Webp, false},
                      CompressCase{"OpaqueHeicBecomesJpg", Format::Heic, Look::Opaque, Kind::Jpeg, false},
                      CompressCase{"TiffWithAlphaBecomesAPalettePng", Format::Tiff, Look::Alpha, Kind::Png, true},
                      CompressCase{"CmykTiffBecomesJpgNotPng", Format::Tiff, Look::Cmyk, Kind::Jpeg, false},
                      CompressCase{"OpaqueBmpBecomesJpg", Format::Bmp, Look::Opaque, Kind::Jpeg, false}),
    [](const ::testing::TestParamInfo<CompressCase>& row) { return std::string(row.param.name); });

TEST_F(ImageEngineTest, RemoveMetadataKeepsTheSourceFormatAndAlpha) {
  const auto src = make_image(dir_.path(), "src", Format::Png, Look::Alpha);
  // exiftool writes an Artist tag so there is something to remove; -overwrite_original stops it
  // from leaving a backup copy in the folder.
  ASSERT_EQ(run_command({"exiftool", "-q", "-overwrite_original", "-Artist=Kov Tester", src.string()}).status, 0);
  ASSERT_EQ(exif_tag(src, "Artist"), "Kov Tester");
  const auto out = dir_ / "out";
  ASSERT_TRUE(image_action(env_with(tools_), src, Format::Png, act::RemoveMetadata{}, out, cancel_));
  EXPECT_EQ(header_field(out, "vips-loader"), "pngload");
  // Four bands show the alpha band survived.
  EXPECT_EQ(header_field(out, "bands"), "4");
  EXPECT_EQ(exif_tag(out, "Artist"), "");
}

TEST_F(ImageEngineTest, OtherActionsAreRefused) {
  const auto src = dir_ / "photo.png";
  // photo.png is never created, yet the unsupported-action message is what comes back, not a
  // missing-file error.
  const auto refused = image_action(env_with(tools_), src, Format::Png, act::AddBackground{}, dir_ / "out", cancel_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Add Background isn't supported for photo.png");
}

}  // namespace
}  // namespace kov::engines
