// Crop, sharing, the editor's helpers, the command lines the engine starts, and how every entry
// fails: unreadable sources, missing tools, cancellation.

#include "actions/image_actions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "actions/image_encode.hpp"
#include "actions/image_orientation.hpp"
#include "engine_run.hpp"
#include "image_fixtures.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/engines/convert_file.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using namespace kov::test;

// Substring test, used on the command lines that LoggedTools records.
bool contains(const std::string& line, const std::string& piece) { return line.find(piece) != std::string::npos; }

// Each test gets its own TempDir whose tmp folder is the engines' scratch root. Because the
// destructor fails the test if anything is left in tmp, every case, failing ones included, also
// checks that work folders are removed.
class ImageActionsTest : public ::testing::Test {
 protected:
  // tmp must exist before any engine runs, since env_with names it as the scratch root.
  ImageActionsTest() { std::filesystem::create_directories(dir_ / "tmp"); }
  // This runs after every test body, so a folder left by any step of any case is reported against
  // that test.
  ~ImageActionsTest() override { EXPECT_TRUE(names_in(dir_ / "tmp").empty()) << "a work folder was left behind"; }

  // The engines' environment with these tools, its work folders in the test's own temporary folder.
  EngineEnv env_with(ToolDirs tools) const { return EngineEnv{std::move(tools), "Downloads", dir_ / "tmp"}; }

  TempDir dir_;
  // The machine's real tools; tests that need to see or stall calls use LoggedTools instead.
  ToolDirs tools_ = system_tools();
  // Never set, except in SharingChecksTheFlagBeforeEachStep.
  CancelFlag cancel_;
};

TEST_F(ImageActionsTest, CropCutsTheRectangleAndKeepsTheFormat) {
  const auto src = make_image(dir_.path(), "src", Format::Png, Look::Opaque);
  const auto out = dir_ / "out";
  ASSERT_TRUE(
      test::run_engine_on(env_with(tools_), src, Format::Png, act::Crop{CropRect{40, 4, 20, 30}}, out, cancel_));
  // A pngload loader on the output shows that the source's PNG format was kept.
  EXPECT_EQ(header_field(out, "vips-loader"), "pngload");
  EXPECT_EQ(header_field(out, "width"), "20");
  EXPECT_EQ(header_field(out, "height"), "30");
  // Both opposite corners of the cut are expected to be pure blue at this spot in the Opaque
  // fixture.
  EXPECT_EQ(pixel_at(out, 0, 0), (std::vector<double>{0, 0, 255}));
  EXPECT_EQ(pixel_at(out, 19, 29), (std::vector<double>{0, 0, 255}));
}

TEST_F(ImageActionsTest, CropOfHeicWritesJpeg) {
  const auto src = make_image(dir_.path(), "src", Format::Heic, Look::Opaque);
  const auto out = dir_ / "out";
  ASSERT_TRUE(
      test::run_engine_on(env_with(tools_), src, Format::Heic, act::Crop{CropRect{0, 0, 16, 16}}, out, cancel_));
  // A HEIC source is cropped into JPEG, so the loader is jpegload although Heic was passed as the
  // source format.
  EXPECT_EQ(header_field(out, "vips-loader"), "jpegload");
  EXPECT_EQ(header_field(out, "width"), "16");
}

TEST_F(ImageActionsTest, CropOfGifKeepsEveryFrame) {
  // Three frames of 40 x 30.
  const auto src = make_three_frame_gif(dir_.path());
  // Checks the fixture first, so that three pages in the output cannot pass by accident.
  ASSERT_EQ(header_field(src, "n-pages"), "3");
  const auto out = dir_ / "out";
  const auto done =
      test::run_engine_on(env_with(tools_), src, Format::Gif, act::Crop{CropRect{10, 5, 20, 16}}, out, cancel_);
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_EQ(header_field(out, "vips-loader"), "gifload");
  EXPECT_EQ(header_field(out, "width"), "20");
  EXPECT_EQ(header_field(out, "n-pages"), "3");
}

// A rectangle reaching past the picture crops what lies inside it, as the PDF crop does; in the
// upright picture for a photo stored sideways, and in every frame of a GIF.
TEST_F(ImageActionsTest, CropRectanglesAreClampedToThePicture) {
  const auto png = make_image(dir_.path(), "src", Format::Png, Look::Opaque);  // 64 x 48
  const auto turned = make_rotated_photo(dir_.path(), "turned");               // 48 x 64 upright
  const auto gif = make_three_frame_gif(dir_.path());
  struct Case {
    std::filesystem::path source;
    Format format;
    CropRect rect;
    std::string width;
    std::string height;
  };
  // Worked clamps: {60,0,10,10} on 64 x 48 keeps x 60..64, so 4 x 10. {0,0,1000,1000} gives the
  // whole 64 x 48. {500,500,0,0} lies wholly outside and still gives 1 x 1. On the upright 48 x 64
  // photo, {10,40,...} gives 48-10 = 38 by 64-40 = 24. On the 40 x 30 GIF, {30,20,...} gives 10 x
  // 10.
  const Case cases[] = {
      {png, Format::Png, {60, 0, 10, 10}, "4", "10"},     {png, Format::Png, {0, 0, 1000, 1000}, "64", "48"},
      {png, Format::Png, {500, 500, 0, 0}, "1", "1"},     {turned, Format::Jpg, {10, 40, 1000, 1000}, "38", "24"},
      {gif, Format::Gif, {30, 20, 100, 100}, "10", "10"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.filename().string() + " case " + std::to_string(n));
    const auto out = dir_ / ("out" + std::to_string(n++));
    const auto done = test::run_engine_on(env_with(tools_), c.source, c.format, act::Crop{c.rect}, out, cancel_);
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(header_field(out, "width"), c.width);
    EXPECT_EQ(header_field(out, "height"), c.height);
  }
  // out4 is the fifth case, the GIF; its frames must survive the clamp too.
  EXPECT_EQ(header_field(dir_ / "out4", "n-pages"), "3");
}

TEST_F(ImageActionsTest, SharingDeliversTheFirstFitWithoutMetadata) {
  const auto src = make_rotated_photo(dir_.path(), "photo");
  const auto out = dir_ / "out";
  // The source format comes from the path's extension, with Jpg when none is recognised.
  ASSERT_TRUE(test::run_engine_on(env_with(tools_), src, format_from_path(lossy_path_text(src)).value_or(Format::Jpg),
                                  act::CompressForSharing{25'000'000}, out, cancel_));
  EXPECT_EQ(header_field(out, "vips-loader"), "jpegload");
  EXPECT_EQ(exif_tag(out, "Artist"), "");
}

TEST_F(ImageActionsTest, SharingOfATransparentImageGivesTheSmallestPngWhenNothingFits) {
  // A 1000 x 20 image with alpha and a budget of 1 byte, which no try can meet.
  const auto src = make_image(dir_.path(), "src", Format::Png, Look::Alpha, 1000, 20);
  const auto out = dir_ / "out";
  ASSERT_TRUE(test::run_engine_on(env_with(tools_), src, format_from_path(lossy_path_text(src)).value_or(Format::Jpg),
                                  act::CompressForSharing{1}, out, cancel_));
  EXPECT_EQ(header_field(out, "vips-loader"), "pngload");
  EXPECT_EQ(header_field(out, "bands"), "4");
  // When nothing fits, the last and smallest try is kept: a PNG that still has its four bands,
  // alpha included.
  EXPECT_EQ(header_field(out, "width"), "800");  // the smaller of the two steps
}

TEST_F(ImageActionsTest, SharingWalksTheLadderFromTheImagesOwnSize) {
  // LoggedTools records every command line, so the ladder can be read back from the calls.
  LoggedTools fake(dir_ / "tools");
  const auto src = make_image(dir_.path(), "src", Format::Png, Look::Opaque, 1000, 20);
  const auto out = dir_ / "out";
  ASSERT_TRUE(test::run_engine_on(env_with(fake.tools()), src,
                                  format_from_path(lossy_path_text(src)).value_or(Format::Jpg),
                                  act::CompressForSharing{1}, out, cancel_));
  std::vector<std::string> sizes;
  std::vector<std::string> qualities;
  for (const auto& call : fake.calls()) {
    // The size is the text after the last ".v " of a thumbnail call, e.g. "1000 --size down".
    if (call.starts_with("vips thumbnail")) sizes.push_back(call.substr(call.rfind(".v ") + 3));
    if (call.starts_with("vips jpegsave")) {
      // The two characters after "--Q " are the quality.
      qualities.push_back(call.substr(call.find("--Q ") + 4, 2));
      // Either form of dropping metadata, --strip or --keep none, is accepted.
      EXPECT_TRUE(call.ends_with("--strip") || call.ends_with("--keep none")) << call;
    }
  }
  // The ladder starts at the image's own width, 1000, then goes to 800.
  EXPECT_EQ(sizes, (std::vector<std::string>{"1000 --size down", "800 --size down"}));
  // Each size tries qualities 80, 65 and 50, so there are six JPEG saves, none of which meets a
  // 1-byte budget.
  EXPECT_EQ(qualities, (std::vector<std::string>{"80", "65", "50", "80", "65", "50"}));
  EXPECT_EQ(header_field(out, "vips-loader"), "jpegload");
}

TEST_F(ImageActionsTest, SharingOfCmykIsJpegInColour) {
  const auto src = make_image(dir_.path(), "src", Format::Jpg, Look::Cmyk);
  // A CMYK JPEG is named Jpg.
  EXPECT_EQ(pick_jpg_or_png(tools_, src), Format::Jpg);
  const auto out = dir_ / "out";
  ASSERT_TRUE(test::run_engine_on(env_with(tools_), src, format_from_path(lossy_path_text(src)).value_or(Format::Jpg),
                                  act::CompressForSharing{25'000'000}, out, cancel_));
  EXPECT_EQ(header_field(out, "vips-loader"), "jpegload");
  EXPECT_EQ(header_field(out, "bands"), "3");
  const auto left = pixel_at(out, 8, 24);
  ASSERT_EQ(left.size(), 3u);
  // A strong first channel and a weak second at this pixel show that the ink colours became RGB
  // colour, not grey.
  EXPECT_GT(left[0], 180);
  EXPECT_LT(left[1], 100);
}

// Jobs with nothing between loading and saving are one vips run. A source that carries no
// orientation, or whose loader turns it (JPEG), is read by the saver itself, which writes the
// output it is handed; one that may carry an orientation goes through "autorot", saved to the
// run's standard output, which is the output file. No header is read first and nothing is written
// to a work folder (the wrapper lists the work folders' temporary folder as each tool starts).
TEST_F(ImageActionsTest, JobsWithNothingBetweenLoadAndSaveAreOneVipsRun) {
  const auto seen = dir_ / "seen-tmp";
  // The wrapper's extra script appends a listing of dir_/tmp to seen each time a tool starts, so
  // an empty seen file shows that no work folder existed while any tool ran.
  LoggedTools fake(dir_ / "tools", true, "ls -A '" + (dir_ / "tmp").string() + "' >> '" + seen.string() + "'\n");
  const auto heic = make_image(dir_.path(), "photo", Format::Heic, Look::Opaque);
  const auto png = make_image(dir_.path(), "clip", Format::Png, Look::Alpha);
  const auto jpg = make_rotated_photo(dir_.path(), "turned");
  const auto png_exif = make_image(dir_.path(), "tagged", Format::Png, Look::Alpha);
  // Writes EXIF Orientation 6 into a PNG, so that this PNG may carry an orientation.
  ASSERT_EQ(run_command({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", png_exif.string()}).status,
            0);
  struct Case {
    std::filesystem::path source;
    Format format;
    Action action;
    std::string call;  // {0} the source, {1} the output
    std::string loader;
  };
  // Sources with no orientation to apply: the saver loads the source itself and stops on a
  // truncated file.
  const std::string plain = "{0}[fail_on=truncated] {1}";
  // Sources that may carry an orientation (the JPEG here): autorotate is added to the load.
  const std::string upright = "{0}[autorotate,fail_on=truncated] {1}";
  const Case cases[] = {
      {heic, Format::Heic, act::Convert{Format::Jpg},
       "jpegsave " + plain + " --Q 90 --optimize-coding --background 255", "jpegload"},
      // Transparency is flattened onto white by the saver itself.
      {png, Format::Png, act::Convert{Format::Jpg}, "jpegsave " + plain + " --Q 90 --optimize-coding --background 255",
       "jpegload"},
      {png, Format::Png, act::Compress{}, "pngsave " + plain + " --palette --Q 80 --effort 7 --compression 9",
       "pngload"},
      {jpg, Format::Jpg, act::Compress{}, "jpegsave " + upright + " --Q 70 --optimize-coding --background 255",
       "jpegload"},
      {jpg, Format::Jpg, act::Convert{Format::Png}, "pngsave " + upright + " --compression 6", "pngload"},
      {jpg, Format::Jpg, act::Convert{Format::Webp}, "webpsave " + upright + " --Q 90", "webpload"},
      {heic, Format::Heic, act::Convert{Format::Avif}, "heifsave " + plain + " --Q 90 --compression av1", "heifload"},
      {png, Format::Png, act::Convert{Format::Tiff}, "tiffsave " + plain + " --compression deflate", "tiffload"},
      {png, Format::Png, act::Convert{Format::Gif}, "gifsave " + plain, "gifload"},
      {png_exif, Format::Png, act::Convert{Format::Webp}, "autorot {0}[fail_on=truncated] .webp[Q=90]", "webpload"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    fake.clear_log();
    const auto out = dir_ / ("out" + std::to_string(n++));
    const auto done = image_action(env_with(fake.tools()), c.source, c.format, c.action, out, cancel_);
    ASSERT_TRUE(done.has_value()) << done.error().display();
    // Exactly one vips call per case, with {0} and {1} filled in by the source and output paths.
    EXPECT_EQ(fake.calls(),
              (std::vector<std::string>{"vips " + fmt::format(fmt::runtime(c.call), c.source.string(), out.string())}));
    EXPECT_EQ(header_field(out, "vips-loader"), c.loader);
  }
  // Without metadata, a PNG is not saved by vips at all: its chunks are copied, and vips only
  // decodes the result to be sure of it.
  fake.clear_log();
  ASSERT_TRUE(
      image_action(env_with(fake.tools()), png, Format::Png, act::RemoveMetadata{}, dir_ / "stripped", cancel_));
  // The only call decodes the result with fail_on=error; there is no save.
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"vips avg " + (dir_ / "stripped").string() + "[fail_on=error]"}));
  ASSERT_TRUE(std::filesystem::exists(seen));
  // seen must exist, which shows the wrapper ran, and must be empty.
  EXPECT_EQ(read_file(seen), "") << "a work folder existed during a one-pass job";
}

// Which sources may carry an orientation, from their containers: PNG and WebP only with EXIF.
TEST_F(ImageActionsTest, OrientationCanOnlyComeWithExif) {
  // Makes a fresh image of the format and writes Orientation 6 into it with exiftool.
  const auto tagged = [&](const std::string& name, Format format) {
    const auto path = make_image(dir_.path(), name, format, Look::Alpha);
    EXPECT_EQ(run_command({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", path.string()}).status, 0);
    return path;
  };
  const auto cut_png = dir_ / "cut.png";
  // Only the first 40 bytes of a valid PNG, too few to parse.
  write_file(cut_png, read_file(make_image(dir_.path(), "whole", Format::Png, Look::Opaque)).substr(0, 40));
  struct Case {
    std::filesystem::path source;
    Format format;
    bool may;
  };
  const Case cases[] = {
      {make_image(dir_.path(), "png", Format::Png, Look::Alpha), Format::Png, false},
      {tagged("png-exif", Format::Png), Format::Png, true},
      {make_image(dir_.path(), "webp", Format::Webp, Look::Alpha), Format::Webp, false},
      {tagged("webp-exif", Format::Webp), Format::Webp, true},
      {make_image(dir_.path(), "gif", Format::Gif, Look::Opaque), Format::Gif, false},
      {make_image(dir_.path(), "bmp", Format::Bmp, Look::Opaque), Format::Bmp, false},
      {make_image(dir_.path(), "heic", Format::Heic, Look::Opaque), Format::Heic, false},
      {make_image(dir_.path(), "jpg", Format::Jpg, Look::Opaque), Format::Jpg, true},
      {make_image(dir_.path(), "tiff", Format::Tiff, Look::Opaque), Format::Tiff, true},
      // What cannot be read here is left to the loader.
      {cut_png, Format::Png, true},
      {dir_ / "missing.webp", Format::Webp, true},
  };
  for (const Case& c : cases) EXPECT_EQ(may_carry_orientation(c.source, c.format), c.may) << c.source.filename();
  // Confirms that exiftool's tag really landed in the PNG of case 1.
  EXPECT_EQ(header_field(cases[1].source, "orientation"), "6");
}

// A source whose colours PNG turns into RGB (ink, CIELab), and TIFF, decode through an uncompressed
// PNG first; the rest decode into a .v file where a step lies between loading and saving.
TEST_F(ImageActionsTest, StepsDecodeIntoANativeFileOrThroughPng) {
  LoggedTools fake(dir_ / "tools");
  const auto png = make_image(dir_.path(), "src", Format::Png, Look::Opaque);
  const auto cmyk = make_image(dir_.path(), "ink", Format::Jpg, Look::Cmyk);
  const auto tiff = make_image(dir_.path(), "scan", Format::Tiff, Look::Opaque);
  struct Case {
    std::filesystem::path source;
    Format format;
    Format target;
    std::string decoded;
  };
  // PNG to PDF or BMP decodes into a .v file; the CMYK JPEG and the TIFF decode through an
  // uncompressed PNG.
  const Case cases[] = {
      {png, Format::Png, Format::Pdf, "/decoded.v"},
      {png, Format::Png, Format::Bmp, "/decoded.v"},
      {cmyk, Format::Jpg, Format::Jpg, "/decoded.png[compression=0]"},
      {tiff, Format::Tiff, Format::Webp, "/decoded.png[compression=0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.filename().string() + " to " + std::string(format_identifier(c.target)));
    fake.clear_log();
    const auto done =
        image_action(env_with(fake.tools()), c.source, c.format, act::Convert{c.target}, dir_ / "out", cancel_);
    ASSERT_TRUE(done.has_value()) << done.error().display();
    const auto calls = fake.calls();
    ASSERT_FALSE(calls.empty());
    // Every first call is autorot of the source, whichever way it decodes.
    EXPECT_TRUE(calls[0].starts_with("vips autorot " + c.source.string() + "[fail_on=truncated] ")) << calls[0];
    EXPECT_TRUE(calls[0].ends_with(c.decoded)) << calls[0];
  }
}

// A JPEG is cropped in one run, its loader turning it upright; the rectangle is clamped to the
// upright size read from the source's header in one vipsheader run.
TEST_F(ImageActionsTest, CropOfAJpegIsOneRunAfterOneHeaderRead) {
  LoggedTools fake(dir_ / "tools");
  const auto jpg = make_rotated_photo(dir_.path(), "turned");  // 48 x 64 upright
  const auto out = dir_ / "out";
  ASSERT_TRUE(test::run_engine_on(env_with(fake.tools()), jpg, Format::Jpg, act::Crop{CropRect{10, 40, 1000, 1000}},
                                  out, cancel_));
  // One header read, then one crop with the JPEG saver's options in the output name; 10 40 38 24
  // is the rectangle clamped to 48 x 64 upright: 48-10 = 38, 64-40 = 24.
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"vipsheader -a " + jpg.string(),
                                                    "vips crop " + jpg.string() +
                                                        "[autorotate,fail_on=truncated] "
                                                        ".jpg[Q=92,optimize_coding,background=255] 10 40 38 24"}));
  EXPECT_EQ(header_field(out, "width"), "38");
  EXPECT_EQ(header_field(out, "height"), "24");
}

// In steps (TIFF decodes through PNG first), the savers take the same options on the command line.
TEST_F(ImageActionsTest, CompressAndRemoveMetadataCommandLinesInSteps) {
  LoggedTools fake(dir_ / "tools");
  const auto tiff = make_image(dir_.path(), "src", Format::Tiff, Look::Alpha);
  ASSERT_TRUE(image_action(env_with(fake.tools()), tiff, Format::Tiff, act::Compress{}, dir_ / "a", cancel_));
  // Compress of a TIFF with alpha ends in pngsave with the same options the one-pass PNG case
  // uses.
  EXPECT_TRUE(fake.calls().back().starts_with("vips pngsave ")) << fake.calls().back();
  EXPECT_TRUE(fake.calls().back().ends_with((dir_ / "a").string() + " --palette --Q 80 --effort 7 --compression 9"))
      << fake.calls().back();
  fake.clear_log();
  ASSERT_TRUE(image_action(env_with(fake.tools()), tiff, Format::Tiff, act::RemoveMetadata{}, dir_ / "b", cancel_));
  const std::string save = fake.calls().back();
  EXPECT_TRUE(save.starts_with("vips tiffsave ")) << save;
  // Either form of dropping metadata is accepted.
  EXPECT_TRUE(save.ends_with((dir_ / "b").string() + " --compression deflate --strip") ||
              save.ends_with((dir_ / "b").string() + " --compression deflate --keep none"))
      << save;
  // A JPG in steps flattens onto white as it saves: no band test, no flatten step.
  fake.clear_log();
  ASSERT_TRUE(image_action(env_with(fake.tools()), tiff, Format::Tiff, act::Convert{Format::Jpg}, dir_ / "c", cancel_));
  const auto calls = fake.calls();
  // Just two calls: the decode through PNG, then jpegsave with --background 255, with no band test
  // or flatten step between them.
  ASSERT_EQ(calls.size(), 2u) << fmt::format("{}", fmt::join(calls, "\n"));
  EXPECT_TRUE(calls[1].ends_with((dir_ / "c").string() + " --Q 90 --optimize-coding --background 255")) << calls[1];
}

TEST_F(ImageActionsTest, AvifFallsBackToFfmpegWhenVipsCannotSaveIt) {
  // This vips refuses AV1; the AVIF must then come from ffmpeg, and the first error is not reported.
  LoggedTools fake(dir_ / "tools", true,
                   "case \"$*\" in *\"--compression av1\"*|*compression=av1*) echo 'heifsave: no AV1 encoder' >&2; "
                   "exit 1;; esac\n");
  const auto src = make_image(dir_.path(), "src", Format::Png, Look::Opaque);
  const auto out = dir_ / "out";
  const auto done = image_action(env_with(fake.tools()), src, Format::Png, act::Convert{Format::Avif}, out, cancel_);
  ASSERT_TRUE(done.has_value()) << done.error().display();
  EXPECT_EQ(header_field(out, "heif-compression"), "av1");
  EXPECT_EQ(header_field(out, "width"), "64");
  const auto calls = fake.calls();
  // The fallback writes an intermediate avif-src.png, and the last call hands it to ffmpeg.
  EXPECT_TRUE(std::ranges::any_of(calls, [](const auto& c) { return contains(c, "/avif-src.png"); }));
  EXPECT_TRUE(calls.back().starts_with("ffmpeg ")) << calls.back();
}

TEST_F(ImageActionsTest, BmpAndAvifFallbackNeedFfmpeg) {
  // With this tool set and vips refusing AV1, both BMP and the AVIF fallback fail naming ffmpeg.
  LoggedTools fake(dir_ / "tools", false, "case \"$*\" in *\"--compression av1\"*|*compression=av1*) exit 1;; esac\n");
  const auto src = make_image(dir_.path(), "src", Format::Png, Look::Opaque);
  for (const Format target : {Format::Bmp, Format::Avif}) {
    const auto done =
        image_action(env_with(fake.tools()), src, Format::Png, act::Convert{target}, dir_ / "out", cancel_);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().display(), "ffmpeg not found");
  }
}

TEST_F(ImageActionsTest, EditorInfoSwapsQuarterTurnsOnly) {
  const auto turned = make_rotated_photo(dir_.path(), "six");
  // EXIF orientation 6 is a quarter turn, so the 64 x 48 stored pixels read as 48 x 64.
  EXPECT_EQ(image_info(tools_, turned, cancel_).value(), (PixelSize{48, 64}));
  const auto upside_down = make_image(dir_.path(), "three", Format::Jpg, Look::Opaque);
  ASSERT_EQ(run_command({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=3", upside_down.string()}).status,
            0);
  // Orientation 3 is a half turn, which keeps width and height.
  EXPECT_EQ(image_info(tools_, upside_down, cancel_).value(), (PixelSize{64, 48}));
  const auto info = image_info(tools_, dir_ / "missing.png", cancel_);
  ASSERT_FALSE(info.has_value());
  // The error names only the file, not its folder.
  EXPECT_EQ(info.error().display(), "Can't read missing.png");
}

TEST_F(ImageActionsTest, ThumbnailsShrinkButNeverEnlarge) {
  const auto src = make_image(dir_.path(), "src", Format::Webp, Look::Opaque);
  const auto big = dir_ / "preview-0.png";
  ASSERT_TRUE(make_thumbnail(tools_, src, 1400, big, cancel_));
  EXPECT_EQ(header_field(big, "vips-loader"), "pngload");
  // A 1400 bound on a 64-wide source leaves it at 64: a thumbnail never enlarges.
  EXPECT_EQ(header_field(big, "width"), "64");
  const auto small = dir_ / "preview-1.png";
  ASSERT_TRUE(make_thumbnail(tools_, src, 32, small, cancel_));
  EXPECT_EQ(header_field(small, "width"), "32");
  // A 32 bound shrinks 64 x 48 to 32 x 24, keeping the 4:3 shape.
  EXPECT_EQ(header_field(small, "height"), "24");
  const auto bad = make_thumbnail(tools_, dir_ / "nope.heic", 1400, dir_ / "preview-2.png", cancel_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "Can't read nope.heic");
}

TEST_F(ImageActionsTest, WithoutVipsEveryEntryNamesLibvips) {
  // The only tool folder is an empty one, so vips cannot be found.
  const ToolDirs none{{dir_ / "empty"}, std::nullopt};
  const auto src = make_image(dir_.path(), "src", Format::Png, Look::Alpha);
  const auto out = dir_ / "out";
  const EngineError missing = EngineError::not_found("libvips");
  EXPECT_EQ(image_action(env_with(none), src, Format::Png, act::Compress{}, out, cancel_).error(), missing);
  EXPECT_EQ(
      test::run_engine_on(env_with(none), src, Format::Png, act::Crop{CropRect{0, 0, 1, 1}}, out, cancel_).error(),
      missing);
  EXPECT_EQ(test::run_engine_on(env_with(none), src, format_from_path(lossy_path_text(src)).value_or(Format::Jpg),
                                act::CompressForSharing{1}, out, cancel_)
                .error(),
            missing);
  EXPECT_EQ(make_thumbnail(none, src, 10, out, cancel_).error(), missing);
  EXPECT_EQ(image_info(none, src, cancel_).error(), missing);
  EXPECT_EQ(missing.display(), "libvips not found");
  // Without vips, pick_jpg_or_png falls back to Jpg; with vips, the Alpha PNG is named Png.
  EXPECT_EQ(pick_jpg_or_png(none, src), Format::Jpg);
  EXPECT_EQ(pick_jpg_or_png(tools_, src), Format::Png);
}

// A cut-off or garbage source of any format is "Can't read", from every entry; none of them
// writes a damaged output.
TEST_F(ImageActionsTest, TruncatedAndGarbageSourcesAreUnreadable) {
  // For each format, a file cut to half of a valid 120 x 90 image and a garbage file of text.
  for (const Format f :
       {Format::Jpg, Format::Png, Format::Heic, Format::Webp, Format::Avif, Format::Tiff, Format::Bmp, Format::Gif}) {
    const std::string ext(format_identifier(f));
    SCOPED_TRACE(ext);
    const auto whole = make_image(dir_.path(), "whole", f, Look::Opaque, 120, 90);
    const std::string bytes = read_file(whole);
    const auto cut = dir_ / ("cut." + ext);
    write_file(cut, bytes.substr(0, bytes.size() / 2));
    const auto garbage = dir_ / ("garbage." + ext);
    write_file(garbage, "this is not an image, whatever its name says");
    // The target differs from the source's format, so every case is a real conversion.
    const Format target = f == Format::Png ? Format::Jpg : Format::Png;
    for (const auto& src : {cut, garbage}) {
      const auto done = image_action(env_with(tools_), src, f, act::Convert{target}, dir_ / "out", cancel_);
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().display(), "Can't read " + src.filename().string());
    }
  }
  // cut.jpg is the one left by the loop's JPEG pass; the other entries must give the same
  // unreadable_error for it.
  const auto cut = dir_ / "cut.jpg";
  EXPECT_EQ(image_action(env_with(tools_), cut, Format::Jpg, act::Compress{}, dir_ / "out", cancel_).error(),
            unreadable_error(cut));
  EXPECT_EQ(image_action(env_with(tools_), cut, Format::Jpg, act::RemoveMetadata{}, dir_ / "out", cancel_).error(),
            unreadable_error(cut));
  EXPECT_EQ(
      test::run_engine_on(env_with(tools_), cut, Format::Jpg, act::Crop{CropRect{0, 0, 4, 4}}, dir_ / "out", cancel_)
          .error(),
      unreadable_error(cut));
  EXPECT_EQ(test::run_engine_on(env_with(tools_), cut, format_from_path(lossy_path_text(cut)).value_or(Format::Jpg),
                                act::CompressForSharing{1000}, dir_ / "out", cancel_)
                .error(),
            unreadable_error(cut));
  // A missing source is unreadable too.
  EXPECT_EQ(
      image_action(env_with(tools_), dir_ / "missing.png", Format::Png, act::Compress{}, dir_ / "out", cancel_).error(),
      unreadable_error(dir_ / "missing.png"));
}

// Each entry stalls in one vips step; the cancel stops it there and leaves no work folder (the
// fixture checks), and the entry reports the cancel.
TEST_F(ImageActionsTest, CancelStopsTheRunningStep) {
  LoggedTools fake(dir_ / "tools");
  const auto src = make_image(dir_.path(), "src", Format::Png, Look::Opaque);
  struct Case {
    const char* op;
    // All entries are wrapped to one signature that reports only success or an EngineError.
    std::function<std::expected<void, EngineError>(const CancelFlag&)> run;
  };
  const std::filesystem::path out = dir_ / "out";
  const auto video = dir_ / "clip.mp4";
  ASSERT_EQ(run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=40x30:rate=5:duration=1", "-y",
                         video.string()})
                .status,
            0);
  const auto frame = dir_ / "frame.png";
  const auto convert = [&](const CancelFlag& c) {
    return image_action(env_with(fake.tools()), src, Format::Png, act::Convert{Format::Jpg}, out, c);
  };
  const auto to_pdf = [&](const CancelFlag& c) {
    return image_action(env_with(fake.tools()), src, Format::Png, act::Convert{Format::Pdf}, out, c);
  };
  const auto crop = [&](const CancelFlag& c) {
    return test::run_engine_on(env_with(fake.tools()), src, Format::Png, act::Crop{CropRect{0, 0, 8, 8}}, out, c);
  };
  const auto share = [&](const CancelFlag& c) {
    return test::run_engine_on(env_with(fake.tools()), src, Format::Png, act::CompressForSharing{1}, out, c);
  };
  const auto gif = make_three_frame_gif(dir_.path());
  const auto share_animation = [&](const CancelFlag& c) {
    return test::run_engine_on(env_with(fake.tools()), gif, Format::Gif, act::CompressForSharing{1}, out, c);
  };
  // Drops the value of a helper's result and keeps only success or its error, so that helpers
  // returning values fit Case.
  const auto void_of = [](auto result) -> std::expected<void, EngineError> {
    if (!result) return std::unexpected(result.error());
    return {};
  };
  const Case cases[] = {
      {"jpegsave", to_pdf},
      {"crop", crop},
      {"thumbnail", share},
      {"thumbnail", share_animation},
      // Stopped while loading the source: that is no reason to call the source unreadable, nor to
      // try again in steps.
      {"jpegsave", convert},
      {"autorot", to_pdf},
      {"autorot", share},
      // The editor's helpers alike.
      {"thumbnail", [&](const CancelFlag& c) { return make_thumbnail(fake.tools(), src, 32, dir_ / "p.png", c); }},
      {"-a", [&](const CancelFlag& c) { return void_of(image_info(fake.tools(), src, c)); }},
      {"-hide_banner", [&](const CancelFlag& c) { return void_of(extract_frame(fake.tools(), video, frame, c)); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " case " + std::to_string(n));
    // A separate mark file per case, so that no case sees an earlier case's mark.
    const auto mark = dir_ / ("case" + std::to_string(n++) + ".started");
    // KOV_TEST_SLOW_OP names the step to stall and KOV_TEST_SLOW_MARK names that case's mark file,
    // both only for this iteration.
    ScopedEnv slow("KOV_TEST_SLOW_OP", c.op);
    ScopedEnv marker("KOV_TEST_SLOW_MARK", mark.string());
    CancelFlag flag;
    std::expected<void, EngineError> done;
    {
      // The canceller is given the mark and the flag, and its scope ends before the results are
      // checked.
      CancelWhenStalled canceller(mark, flag);
      done = c.run(flag);
    }
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), EngineError::cancelled());
    // The fixture's destructor looks only at the end; this checks after each case.
    EXPECT_TRUE(names_in(dir_ / "tmp").empty());
  }
}

TEST_F(ImageActionsTest, SharingChecksTheFlagBeforeEachStep) {
  const auto src = make_image(dir_.path(), "src", Format::Png, Look::Opaque);
  // Set before the call: the decode is stopped, or the loop stops at its first check.
  cancel_.set();
  const auto done =
      test::run_engine_on(env_with(tools_), src, format_from_path(lossy_path_text(src)).value_or(Format::Jpg),
                          act::CompressForSharing{1}, dir_ / "out", cancel_);
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().is_cancelled()) << done.error().display();
}

// A three-frame animation keeps its frames, their delays and its loop wherever the output can
// animate too; a still target gets the first frame.
TEST_F(ImageActionsTest, AnimationsKeepEveryFrameWhenTheTargetCanAnimate) {
  const auto gif = make_three_frame_gif(dir_.path());
  const auto webp = dir_ / "anim.webp";
  // n=-1 loads every page of the GIF, so the WebP is animated too.
  ASSERT_EQ(run_command({"vips", "webpsave", gif.string() + "[n=-1]", webp.string()}).status, 0);
  ASSERT_EQ(header_field(webp, "n-pages"), "3");
  const auto still = make_image(dir_.path(), "still", Format::Gif, Look::Opaque);
  struct Case {
    std::filesystem::path source;
    Format format;
    Action action;
    std::string loader;
    std::string pages;
  };
  const Case cases[] = {
      {gif, Format::Gif, act::Convert{Format::Webp}, "webpload", "3"},
      {webp, Format::Webp, act::Convert{Format::Gif}, "gifload", "3"},
      {webp, Format::Webp, act::Compress{}, "webpload", "3"},
      {gif, Format::Gif, act::RemoveMetadata{}, "gifload", "3"},
      {webp, Format::Webp, act::RemoveMetadata{}, "webpload", "3"},
      {gif, Format::Gif, act::Convert{Format::Png}, "pngload", "1"},
      {gif, Format::Gif, act::Compress{}, "gifload", "3"},
      {still, Format::Gif, act::Convert{Format::Webp}, "webpload", "1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.filename().string() + " case " + std::to_string(n));
    const auto out = dir_ / ("out" + std::to_string(n++));
    const auto done = test::run_engine_on(env_with(tools_), c.source, c.format, c.action, out, cancel_);
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(header_field(out, "vips-loader"), c.loader);
    // The animated sources are 40 wide; the still GIF is 64.
    EXPECT_EQ(header_field(out, "width"), c.source == still ? "64" : "40");
    if (c.pages == "3") {
      EXPECT_EQ(header_field(out, "n-pages"), "3");
      EXPECT_EQ(header_field(out, "height"), "30");  // one page high: the frames are not stacked
      // A loop of 0 means the animation repeats forever.
      EXPECT_EQ(header_field(out, "loop"), "0");
    } else {
      const std::string pages = header_field(out, "n-pages");
      // A still output may report no n-pages at all, or 1.
      EXPECT_TRUE(pages.empty() || pages == "1") << pages;
    }
  }
}

// An 8-bit CIELab TIFF has four bands that are packed colour, not alpha: the published name and
// the bytes under it come from the same answer.
TEST_F(ImageActionsTest, SharedCielabTiffIsAJpegNamedJpg) {
  const auto base = make_image(dir_.path(), "base", Format::Png, Look::Opaque);
  const auto labq = dir_ / "labq.v";
  // labq coding, saved as TIFF, gives the four-band packed Lab file that the next assertion
  // checks.
  ASSERT_EQ(run_command({"vips", "colourspace", base.string(), labq.string(), "labq"}).status, 0);
  const auto folder = dir_ / "photos";
  std::filesystem::create_directories(folder);
  const auto tiff = folder / "scan.tif";
  ASSERT_EQ(run_command({"vips", "tiffsave", labq.string(), tiff.string()}).status, 0);
  ASSERT_EQ(header_field(tiff, "bands"), "4");
  // Four bands are read as packed colour, not as RGB with alpha, so the name is Jpg.
  EXPECT_EQ(pick_jpg_or_png(tools_, tiff), Format::Jpg);

  // A full convert_file run that publishes into dir_/Downloads, so the published name can be
  // checked along with its bytes.
  const EngineEnv env{tools_, dir_ / "Downloads", dir_ / "tmp"};
  for (const Action& action : {Action{act::CompressForSharing{25'000'000}}, Action{act::Compress{}}}) {
    const auto outcome = convert_file(env, tiff, action, cancel_, {});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    ASSERT_EQ(outcome->outputs.size(), 1u);
    const auto published = outcome->outputs.front();
    EXPECT_EQ(published.extension(), ".jpg");
    EXPECT_EQ(header_field(published, "vips-loader"), "jpegload");
    const auto left = pixel_at(published, 4, 24);
    ASSERT_EQ(left.size(), 3u);
    // A strong first channel and a weak third show that the Lab colour was decoded, not read as
    // raw bands.
    EXPECT_GT(left[0], 180);
    EXPECT_LT(left[2], 100);
    // Removed so that the second action publishes into an empty folder.
    std::filesystem::remove(published);
  }
}

// Whatever decoding does to the bands, a shared image is encoded as the format the entry named it
// after: a Lab TIFF with alpha has five bands (no alpha by the band rule, so JPG) and decodes to
// RGBA.
TEST_F(ImageActionsTest, SharingEncodesTheFormatTheNameWasChosenFor) {
  const auto base = make_image(dir_.path(), "base", Format::Png, Look::Alpha);
  const auto labq = dir_ / "labq.v";
  ASSERT_EQ(run_command({"vips", "colourspace", base.string(), labq.string(), "labq"}).status, 0);
  const auto tiff = dir_ / "layered.tif";
  ASSERT_EQ(run_command({"vips", "tiffsave", labq.string(), tiff.string()}).status, 0);
  // Lab with alpha: five bands, which by the band rule means no alpha and so JPG.
  ASSERT_EQ(header_field(tiff, "bands"), "5");
  const Format named = pick_jpg_or_png(tools_, tiff);
  const auto out = dir_ / "out";
  ASSERT_TRUE(
      test::run_engine_on(env_with(tools_), tiff, Format::Tiff, act::CompressForSharing{25'000'000}, out, cancel_));
  // Whichever format pick_jpg_or_png named, the encoded output must be that format.
  EXPECT_EQ(header_field(out, "vips-loader"), named == Format::Png ? "pngload" : "jpegload");
}

TEST(ImageEncode, PdfWithoutReadableSizeFails) {
  // vipsheader gone: the page size cannot be read.
  TempDir dir;
  LoggedTools fake(dir / "tools");
  // With vipsheader removed, encode_image cannot read the page size.
  std::filesystem::remove(dir / "tools" / "vipsheader");
  const auto src = make_image(dir.path(), "src", Format::Png, Look::Opaque);
  auto work = dir / "work";
  std::filesystem::create_directories(work);
  // Built directly so that encode_image is called without image_action in front of it.
  const VipsTool tool{dir / "tools" / "vips", fake.tools(), CancelFlag{}};
  // Quality 90 and metadata kept; the failure must come from the missing header read, worded as a
  // conversion failure.
  const auto done = encode_image(tool, src, Format::Pdf, 90, Metadata::Keep, dir / "out.pdf", work);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().display(), "Conversion failed: can't read image size");
}

}  // namespace
}  // namespace kov::engines
