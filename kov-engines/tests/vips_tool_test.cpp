#include "runners/vips_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codecs/exif_orientation.hpp"
#include "image_fixtures.hpp"
#include "progress_log.hpp"
#include "runners/vips_header.hpp"
#include "runners/vips_native_file.hpp"
#include "runners/vips_progress.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::LoggedTools;
using test::Look;
using test::make_image;
using test::system_tools;
using test::TempDir;
using test::write_script;
using Args = std::vector<std::string>;

// The metadata-dropping arguments passed to the save builders in these tests; the expectations
// show them appended only for Metadata::Drop.
const Args kStrip{"--keep", "none"};

// Turns a (name, value) option into flags: {"strip", ""} gives {"--strip"} and {"keep", "none"}
// gives {"--keep", "none"}, since an empty value adds no second argument.
Args flags_of_strip(const std::pair<std::string, std::string>& option) {
  Args args{"--" + option.first};
  if (!option.second.empty()) args.push_back(option.second);
  return args;
}

TEST(VipsSaveArgs, EachTargetHasItsSaverOptionsAndQualityWhereUsed) {
  struct Case {
    Format target;
    Args expected;
  };
  // Each row is the saver name, input, output, then that format's options: quality 77 appears only
  // for Jpg, Heic, Webp and Avif, while Png and Tiff use fixed compression. Heic and Avif share
  // heifsave and differ only in compression.
  const Case cases[] = {
      {Format::Jpg, {"jpegsave", "/i.v", "/o", "--Q", "77", "--optimize-coding"}},
      {Format::Png, {"pngsave", "/i.v", "/o", "--compression", "6"}},
      {Format::Heic, {"heifsave", "/i.v", "/o", "--Q", "77", "--compression", "hevc"}},
      {Format::Webp, {"webpsave", "/i.v", "/o", "--Q", "77"}},
      {Format::Avif, {"heifsave", "/i.v", "/o", "--Q", "77", "--compression", "av1"}},
      {Format::Tiff, {"tiffsave", "/i.v", "/o", "--compression", "deflate"}},
      {Format::Gif, {"gifsave", "/i.v", "/o"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_label(c.target));
    EXPECT_EQ(vips_save_args("/i.v", c.target, 77, Metadata::Keep, "/o", kStrip).value(), c.expected);
    // Drop appends the strip arguments after everything else, Keep leaves them off, and the last
    // check shows the given strip arguments are used as they are.
    Args stripped = c.expected;
    stripped.insert(stripped.end(), kStrip.begin(), kStrip.end());
    EXPECT_EQ(vips_save_args("/i.v", c.target, 77, Metadata::Drop, "/o", kStrip).value(), stripped);
    EXPECT_EQ(vips_save_args("/i.v", c.target, 77, Metadata::Drop, "/o", {"--strip"}).value().back(), "--strip");
  }
}

TEST(VipsSaveArgs, BmpAndNonImageTargetsAreRefused) {
  // Bmp is refused as well as the non-image formats, and the message carries the format's label.
  for (const Format f : {Format::Bmp, Format::Pdf, Format::Mp4, Format::Txt}) {
    const auto args = vips_save_args("/i.v", f, 90, Metadata::Drop, "/o", kStrip);
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error(), EngineError::message(format_label(f) + " isn't an image format"));
  }
}

// One saver, written two ways: flags after explicit paths, or the options of an output name when
// one run loads and saves.
TEST(VipsSaver, OptionsAsFlagsOrAsTheOutputNamesOptions) {
  const std::pair<std::string, std::string> strip{"strip", ""};
  const std::pair<std::string, std::string> keep_none{"keep", "none"};
  struct Case {
    Format target;
    bool flatten;
    Metadata metadata;
    std::pair<std::string, std::string> strip_option;
    Args flags;
    std::string name;
  };
  // Flag form and bracket form must agree: "--optimize-coding" becomes "optimize_coding", a valued
  // flag becomes name=value, and a bare flag stands alone. Tiff's name ends ".tif", and a Gif with
  // no options has no brackets at all.
  const Case cases[] = {
      {Format::Jpg, false, Metadata::Keep, strip, {"--Q", "77", "--optimize-coding"}, ".jpg[Q=77,optimize_coding]"},
      {Format::Jpg,
       true,
       Metadata::Drop,
       keep_none,
       {"--Q", "77", "--optimize-coding", "--background", "255", "--keep", "none"},
       ".jpg[Q=77,optimize_coding,background=255,keep=none]"},
      {Format::Png, false, Metadata::Drop, strip, {"--compression", "6", "--strip"}, ".png[compression=6,strip]"},
      {Format::Avif,
       false,
       Metadata::Keep,
       strip,
       {"--Q", "77", "--compression", "av1"},
       ".avif[Q=77,compression=av1]"},
      {Format::Tiff, false, Metadata::Keep, strip, {"--compression", "deflate"}, ".tif[compression=deflate]"},
      {Format::Gif, false, Metadata::Keep, strip, {}, ".gif"},
      {Format::Gif, false, Metadata::Drop, strip, {"--strip"}, ".gif[strip]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VipsSaver saver = vips_saver(c.target, 77).value();
    // The second case shows that flattening adds "--background 255" after the saver's own options
    // and before any strip flags.
    if (c.flatten) flatten_onto_white(saver);
    Args flags{saver.name, "/i.v", "/o"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    // vips_saver_args takes the strip option already expanded into flags, while vips_stdout_name
    // takes the raw pair.
    EXPECT_EQ(vips_saver_args(saver, "/i.v", "/o", c.metadata, flags_of_strip(c.strip_option)), flags);
    EXPECT_EQ(vips_stdout_name(saver, c.metadata, c.strip_option), c.name);
  }
}

TEST(VipsRun, LinesThatSayAReadStoppedShortOrAWriteFailed) {
  struct Case {
    const char* line;
    bool incomplete;
    bool unwritable;
  };
  // "not enough data" and "error in tile" count as incomplete reads, and "write error" and "unable
  // to open for write" as write failures. Other warnings, including a no-space unix error, count
  // as neither.
  const Case cases[] = {
      {"(vips:1234): VIPS-WARNING **: 02:02:53.426: not enough data", true, false},
      {"(vips:1234): VIPS-WARNING **: 02:02:53.427: error in tile 0 x 288", true, false},
      {"gifload: Invalid frame data", false, false},
      {"(vips:1): VIPS-WARNING **: 02:01:39.849: heifload: ignoring nclx profile", false, false},
      {"target: write error", false, true},
      {"/dev/full: write error", false, true},
      {"/nonexist/x.jpg: unable to open for write", false, true},
      {"unix error: No space left on device", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reports_incomplete_read(c.line), c.incomplete) << c.line;
    EXPECT_EQ(reports_write_failure(c.line), c.unwritable) << c.line;
  }
}

// libvips 8.14 sometimes exits 0 while a worker thread reports that it could not read the rest of
// its input: such a run failed.
TEST(VipsRun, AnIncompleteReadFailsARunThatExitsZero) {
  TempDir dir;
  // Both scripts exit 0; warn prints two incomplete-read warnings to stderr, and quiet prints one
  // unrelated warning.
  const auto warn = write_script(dir / "warn-vips",
                                 "echo '(vips:1): VIPS-WARNING **: 10:00:00.000: not enough data' >&2\n"
                                 "echo '(vips:1): VIPS-WARNING **: 10:00:00.000: error in tile 0 x 96' >&2\nexit 0\n");
  const auto quiet = write_script(dir / "quiet-vips", "echo 'heifload: ignoring nclx profile' >&2\nexit 0\n");
  const VipsTool warning{warn, system_tools(), CancelFlag{}};
  // The watched run reports the failure through success rather than an error, while run_vips turns
  // it into an error carrying the second, later warning line.
  const auto watched = run_vips_watched(warning, {"autorot", "in.png", "out.v"});
  ASSERT_TRUE(watched.has_value());
  EXPECT_FALSE(watched->success);
  const auto run = run_vips(warning, {"autorot", "in.png", "out.v"});
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().display(), "Conversion failed: (vips:1): VIPS-WARNING **: 10:00:00.000: error in tile 0 x 96");
  // A stderr line that is not an incomplete read leaves an exit-0 run successful.
  EXPECT_TRUE(run_vips(VipsTool{quiet, system_tools(), CancelFlag{}}, {"autorot", "in.png", "out.v"}).has_value());
}

// The result of a run that loads and saves goes to its standard output, which is the output file.
TEST(VipsRun, SavingRunsWriteTheirResultIntoTheOutputFile) {
  TempDir dir;
  // An image with alpha, so flattening onto white shows in the output pixels.
  const auto src = make_image(dir.path(), "src", Format::Png, Look::Alpha);
  auto vips = find_tool(system_tools(), "vips");
  ASSERT_TRUE(vips);
  const VipsTool tool{*vips, system_tools(), CancelFlag{}};
  // A larger file ends up smaller afterwards, which shows the output is truncated before writing
  // rather than overwritten in place.
  test::write_file(dir / "out", std::string(100000, 'x'));  // longer than the result: emptied first
  VipsSaver saver = vips_saver(Format::Jpg, 90).value();
  flatten_onto_white(saver);
  // The loading command has no output path: the saver's output name is appended, and the result
  // goes to standard output, which is the file.
  const auto run = run_vips_saving(tool, {"autorot", src.string()}, saver, Metadata::Keep, dir / "out");
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->success);
  EXPECT_EQ(test::header_field(dir / "out", "vips-loader"), "jpegload");
  // White (255, 255, 255) at (60, 10) is what the flattening onto white must produce.
  EXPECT_EQ(test::pixel_at(dir / "out", 60, 10), (std::vector<double>{255, 255, 255}));
  EXPECT_LT(std::filesystem::file_size(dir / "out"), 100000u);
  // An output nobody can write into is the run's own failure.
  const auto full =
      run_vips_saving(tool, {"autorot", src.string()}, saver, Metadata::Keep, std::filesystem::path("/dev/full"));
  ASSERT_TRUE(full.has_value());
  EXPECT_FALSE(full->success);
  EXPECT_TRUE(full->write_failed);
}

TEST(VipsSave, RefusedTargetStartsNoProcess) {
  TempDir dir;
  // LoggedTools records invocations; an empty call list shows the refusal comes before any process
  // starts.
  LoggedTools fake(dir / "tools");
  const VipsTool tool{dir / "tools" / "vips", fake.tools(), CancelFlag{}};
  const auto saved = vips_save(tool, dir / "in.png", Format::Bmp, 90, Metadata::Drop, dir / "out.bmp");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().display(), "BMP isn't an image format");
  EXPECT_TRUE(fake.calls().empty());
}

TEST(VipsKeepOption, OnlyTheKeepOptionLineCounts) {
  // Only a line whose first word after leading blanks is exactly "keep" counts;
  // "keep-duplicate-frames", a line starting with another word, and an empty line do not.
  EXPECT_TRUE(usage_line_offers_keep("   keep         - Which metadata to retain, input VipsForeignKeep"));
  EXPECT_TRUE(usage_line_offers_keep("\tkeep"));
  EXPECT_FALSE(usage_line_offers_keep("   strip        - Strip all metadata from image, input gboolean"));
  EXPECT_FALSE(usage_line_offers_keep("   keep-duplicate-frames - something"));
  EXPECT_FALSE(usage_line_offers_keep("usage: keep"));
  EXPECT_FALSE(usage_line_offers_keep(""));
}

TEST(VipsKeepOption, StripArgumentsAreAcceptedByTheInstalledVips) {
  // Whatever the probe found, this vips must take it: a save without metadata succeeds.
  TempDir dir;
  const auto src = make_image(dir.path(), "src", Format::Png, Look::Opaque);
  auto vips = find_tool(system_tools(), "vips");
  ASSERT_TRUE(vips);
  const VipsTool tool{*vips, system_tools(), CancelFlag{}};
  // This runs the real vips with Metadata::Drop, so whichever strip arguments vips_save chose must
  // be accepted.
  const auto saved = vips_save(tool, src, Format::Jpg, 80, Metadata::Drop, dir / "out.jpg");
  EXPECT_TRUE(saved.has_value()) << saved.error().display();
}

TEST(PathToString, KeepsTheBytesAndGuardsLeadingDashes) {
  // Bytes pass through unchanged, including the non-UTF-8 0xE9. Only a relative path starting with
  // "-" gains "./", so it cannot be taken for an option, while a dash later in the path is left
  // alone.
  EXPECT_EQ(path_to_string("/a/b c.jpg"), "/a/b c.jpg");
  EXPECT_EQ(path_to_string("-y.jpg"), "./-y.jpg");
  EXPECT_EQ(path_to_string("dir/-x.png"), "dir/-x.png");
  EXPECT_EQ(path_to_string(std::filesystem::path("/t/caf\xE9.jpg")), "/t/caf\xE9.jpg");
}

TEST(VipsHeader, NumbersAcceptOnlyAPlusAndDigitsWithinRange) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // An optional "+" followed only by digits: 4294967295 is the largest std::uint32_t and fits,
  // while 4294967296 and the 20-digit value overflow. A sign with no digits, a trailing blank, a
  // decimal point, a hex prefix and empty text are all refused.
  const Case cases[] = {{"12", 12},  {"+12", 12}, {"0", 0},  {"4294967295", 4294967295u}, {"-1", {}},
                        {"1.5", {}}, {"", {}},    {"+", {}}, {"4294967296", {}},          {"99999999999999999999", {}},
                        {"12 ", {}}, {"0x10", {}}};
  for (const Case& c : cases) EXPECT_EQ(parse_header_u32(c.text), c.value) << c.text;
}

TEST(VipsHeader, CapturedLinesAreTrimmedAndTheLastOneWins) {
  // Each call replaces the slot's text; ASCII and Unicode spaces are trimmed from both ends, but a
  // non-space non-ASCII letter such as "é" is kept.
  OutputSlot slot;
  capture_output_line(slot, "  first \t");
  EXPECT_EQ(slot.text, "first");
  capture_output_line(slot, "\xC2\xA0\xE3\x80\x80 12 \xE2\x80\x83");  // NBSP, ideographic space, em space
  EXPECT_EQ(slot.text, "12");
  capture_output_line(slot, "caf\xC3\xA9");
  EXPECT_EQ(slot.text, "caf\xC3\xA9");
}

// A vipsheader stand-in that prints a fixed text, or fails.
ToolDirs printing_vipsheader(const TempDir& dir, const std::string& script) {
  // Each call rewrites the same script in dir/bin, so each check below sees only its own text.
  write_script(dir / "bin" / "vipsheader", script + "\n");
  return ToolDirs{{dir / "bin"}, std::nullopt};
}

TEST(VipsHeader, FieldsComeFromVipsheadersLastLine) {
  TempDir dir;
  const CancelFlag cancel;
  // vipsheader_u32 takes the path before the field name and vipsheader_field the field before the
  // path. No output gives empty text rather than nullopt, while a non-zero exit gives nullopt even
  // after printing, as does a missing tool.
  EXPECT_EQ(vipsheader_u32(printing_vipsheader(dir, "printf '  12  \\n'"), cancel, "/x.png", "width"), 12u);
  EXPECT_EQ(vipsheader_field(printing_vipsheader(dir, "echo one; echo two"), cancel, "bands", "/x"), "two");
  EXPECT_EQ(vipsheader_field(printing_vipsheader(dir, "true"), cancel, "bands", "/x"), "");
  EXPECT_EQ(vipsheader_field(printing_vipsheader(dir, "echo 3; exit 1"), cancel, "bands", "/x"), std::nullopt);
  EXPECT_EQ(vipsheader_u32(printing_vipsheader(dir, "echo -1"), cancel, "/x", "width"), std::nullopt);
  EXPECT_EQ(vipsheader_field(ToolDirs{{dir / "nothing-here"}, std::nullopt}, cancel, "bands", "/x"), std::nullopt);
}

TEST(VipsHeader, AlphaRuleTakesTwoAndFourBandsButNotCmyk) {
  struct Case {
    const char* bands;
    bool alpha;
  };
  for (const Case& c :
       {Case{"2", true}, Case{"4", true}, Case{"3", false}, Case{"1", false}, Case{"24", false}, Case{"", false}}) {
    EXPECT_EQ(bands_mean_alpha(std::string(c.bands)), c.alpha) << c.bands;
  }
  EXPECT_FALSE(bands_mean_alpha(std::nullopt));

  TempDir dir;
  const ToolDirs tools = system_tools();
  const CancelFlag cancel;
  EXPECT_FALSE(has_alpha_band(tools, cancel, make_image(dir.path(), "rgb", Format::Png, Look::Opaque)));
  EXPECT_TRUE(has_alpha_band(tools, cancel, make_image(dir.path(), "rgba", Format::Png, Look::Alpha)));
  EXPECT_FALSE(has_alpha_band(tools, cancel, make_image(dir.path(), "gray", Format::Png, Look::Gray)));
  // A CMYK JPEG has four bands without alpha, so has_alpha_band must look beyond the band count;
  // without a vipsheader it answers false.
  const auto cmyk = make_image(dir.path(), "cmyk", Format::Jpg, Look::Cmyk);
  ASSERT_EQ(test::header_field(cmyk, "bands"), "4");
  EXPECT_FALSE(has_alpha_band(tools, cancel, cmyk));
  EXPECT_FALSE(has_alpha_band(ToolDirs{{dir / "nothing-here"}, std::nullopt}, cancel, cmyk));
}

TEST(VipsHeader, AllFieldsFromOneRun) {
  // The first line is a summary and is skipped; each further "name: value" line fills a field.
  // Orientation 6 counts as turned, so the upright size swaps 64x48 to 48x64.
  const ImageHeader header = parse_image_header(
      {"photo.jpg: 64x48 uchar, 3 bands, srgb, jpegload", "width: 64", "height: 48", "bands: 3", "interpretation: srgb",
       "coding: none", "exif-ifd0-Artist: Kov Tester (Kov Tester, ASCII)", "orientation: 6", "n-pages: 1"});
  EXPECT_EQ(header.width, 64u);
  EXPECT_EQ(header.height, 48u);
  EXPECT_EQ(header.bands, "3");
  EXPECT_EQ(header.interpretation, "srgb");
  EXPECT_EQ(header.coding, "none");
  EXPECT_EQ(header.orientation, 6u);
  EXPECT_EQ(header.pages, 1u);
  EXPECT_TRUE(header.turned());
  EXPECT_EQ(header.upright_size(), (std::pair<std::uint32_t, std::uint32_t>{48, 64}));
  // The first line is the file's name and summary, whatever it looks like.
  const ImageHeader odd = parse_image_header({"width: 5: 1x1 uchar", "height: 9"});
  EXPECT_EQ(odd.width, std::nullopt);
  EXPECT_EQ(odd.upright_size(), std::nullopt);
  EXPECT_FALSE(odd.turned());

  TempDir dir;
  const auto photo = test::make_rotated_photo(dir.path(), "photo");
  // A real rotated photo must give the same 48x64 upright size, and a missing file gives nullopt.
  const auto read = read_image_header(system_tools(), CancelFlag{}, photo);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->upright_size(), (std::pair<std::uint32_t, std::uint32_t>{48, 64}));
  EXPECT_EQ(read_image_header(system_tools(), CancelFlag{}, dir / "missing.png"), std::nullopt);
}

// An EXIF block in each byte order, with the orientation in IFD0 and in the thumbnail's IFD1.
std::string exif_block(bool little, std::uint16_t orientation0, std::uint16_t orientation1) {
  // Layout: "Exif" and two NULs, the byte-order mark, 42, then offset 8 to IFD0. Each entry is 12
  // bytes: tag, type, count and a 4-byte value field.
  std::string b = "Exif";
  b += std::string(2, '\0');
  const auto u16 = [&](std::uint16_t v) {
    // Little-endian writes the low byte first, and big-endian the high byte.
    b += little ? std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}
                : std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  };
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      const int shift = little ? 8 * i : 8 * (3 - i);
      b += static_cast<char>((v >> shift) & 0xFF);
    }
  };
  b += little ? "II" : "MM";
  u16(42);
  u32(8);
  // IFD0 at 8: Artist (ASCII, inline), Orientation; next IFD at 8 + 2 + 24 + 4 = 38.
  u16(2);
  // The 16-bit value is padded with a zero u16 to fill its 4-byte field.
  const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint16_t value) {
    u16(tag);
    u16(type);
    u32(1);
    u16(value);
    u16(0);
  };
  u16(0x013B);  // Artist: ASCII, four bytes inline
  u16(2);
  u32(4);
  b += std::string("Kov") + '\0';
  entry(0x0112, 3, orientation0);
  u32(38);
  // IFD1 at 38: Orientation only; no next IFD.
  u16(1);
  entry(0x0112, 3, orientation1);
  u32(0);
  return b;
}

TEST(ExifOrientation, ReadAndSetUprightInPlace) {
  for (const bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    // exif_orientation reads IFD0's value 6. Marking must set both IFD0 and IFD1 to 1 in place,
    // leaving every other byte and the size unchanged.
    std::string exif = exif_block(little, 6, 8);
    EXPECT_EQ(exif_orientation(exif), 6u);
    const std::size_t size = exif.size();
    ASSERT_TRUE(mark_exif_upright(exif));
    EXPECT_EQ(exif, exif_block(little, 1, 1));
    EXPECT_EQ(exif.size(), size);
  }
  // Marking must also work on bare TIFF data with no Exif header.
  std::string bare = exif_block(true, 3, 1).substr(6);  // the TIFF structure without "Exif\0\0"
  ASSERT_TRUE(mark_exif_upright(bare));
  EXPECT_EQ(bare, exif_block(true, 1, 1).substr(6));
  // An IFD that points past the block is left alone.
  std::string cut = exif_block(true, 6, 6).substr(0, 30);
  EXPECT_TRUE(mark_exif_upright(cut));
  EXPECT_EQ(cut, exif_block(true, 6, 6).substr(0, 30));
  EXPECT_EQ(exif_orientation(cut), std::nullopt);
  std::string other = "no exif here";
  EXPECT_EQ(exif_orientation(other), std::nullopt);
  // Text with no TIFF structure makes marking return false and stay untouched.
  EXPECT_FALSE(mark_exif_upright(other));
  EXPECT_EQ(other, "no exif here");
}

// The reason for marking: a .v keeps the source's EXIF, and vips reads the old orientation back out
// of it. Once marked, every orientation reads as upright and the rest of the EXIF stays.
TEST(VipsNativeFile, UprightIntermediatesReadAsUpright) {
  TempDir dir;
  const auto vips = find_tool(system_tools(), "vips");
  ASSERT_TRUE(vips);
  // For each of the eight orientations, exiftool sets orientation and Artist and autorot writes a
  // .v. Orientations 5 to 8 swap the axes of the 64x48 image, hence width 48, and a JPEG saved
  // from the marked file must keep orientation 1 and the Artist.
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE(o);
    const auto photo = make_image(dir.path(), "photo" + std::to_string(o), Format::Jpg, Look::Opaque);
    ASSERT_EQ(test::run_command({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=" + std::to_string(o),
                                 "-Artist=Kov Tester", photo.string()})
                  .status,
              0);
    const auto upright = dir / ("upright" + std::to_string(o) + ".v");
    ASSERT_EQ(test::run_command({vips->string(), "autorot", photo.string(), upright.string()}).status, 0);
    ASSERT_TRUE(mark_vips_file_upright(upright).has_value());
    EXPECT_EQ(test::header_field(upright, "orientation"), "1");
    EXPECT_EQ(test::header_field(upright, "width"), o >= 5 ? "48" : "64");
    const auto saved = dir / ("saved" + std::to_string(o) + ".jpg");
    ASSERT_EQ(test::run_command({vips->string(), "copy", upright.string(), saved.string()}).status, 0);
    EXPECT_EQ(test::exif_tag(saved, "Orientation"), "1");
    EXPECT_EQ(test::exif_tag(saved, "Artist"), "Kov Tester");
  }
  // No EXIF at all: the file is left as it is.
  const auto png = make_image(dir.path(), "plain", Format::Png, Look::Alpha);
  const auto plain = dir / "plain.v";
  ASSERT_EQ(test::run_command({vips->string(), "copy", png.string(), plain.string()}).status, 0);
  const std::string before = test::read_file(plain);
  // A .v with no EXIF must come back byte for byte the same.
  ASSERT_TRUE(mark_vips_file_upright(plain).has_value());
  EXPECT_EQ(test::read_file(plain), before);
  // Anything else is refused untouched.
  const auto mark = mark_vips_file_upright(png);
  ASSERT_FALSE(mark.has_value());
  EXPECT_EQ(mark.error().display(), "Conversion failed: not a libvips image file");
}

TEST(VipsProgress, LinesOfTheProgressOutput) {
  struct Case {
    std::string_view line;
    std::optional<double> fraction;
    std::optional<std::uint64_t> pixels;
    bool done = false;
  };
  // A pass header gives width × height (4000 × 3000 = 12,000,000), and "N% complete" gives N/100
  // only for whole numbers 0 to 100. "done in" needs a time after it, though trailing blanks are
  // allowed.
  const Case cases[] = {
      {"vips temp-2: 4000 x 3000 pixels, 8 threads, 4000 x 16 tiles, 256 lines in buffer", std::nullopt, 12'000'000},
      {"vips temp-2: 0% complete", 0.0, std::nullopt},
      {"vips temp-2: 45% complete", 0.45, std::nullopt},
      {"vips temp-2: 100% complete", 1.0, std::nullopt},
      {"vips temp-2: done in 1.55s", std::nullopt, std::nullopt, true},
      {"vips temp-2: done in 0.401s          ", std::nullopt, std::nullopt, true},
      {"vips temp-2: done in ", std::nullopt, std::nullopt},
      {"vips temp-2: 101% complete", std::nullopt, std::nullopt},
      {"vips temp-2: -5% complete", std::nullopt, std::nullopt},
      {"vips temp-2: 4a% complete", std::nullopt, std::nullopt},
      {"% complete", std::nullopt, std::nullopt},
      {"vips temp-2: x 3000 pixels, 8 threads", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vips_progress_fraction(c.line), c.fraction) << c.line;
    EXPECT_EQ(vips_pass_pixels(c.line), c.pixels) << c.line;
    EXPECT_EQ(vips_pass_done(c.line), c.done) << c.line;
  }
  // The estimate of a silent encode rises, ever more slowly, and never reaches the end.
  using Seconds = std::chrono::duration<double>;
  // The estimate must rise strictly and stay below 1 at each time, and at equal time a larger
  // image must be further from done.
  double last = 0;
  for (const double t : {0.5, 2.0, 6.0, 20.0, 600.0}) {
    const double now = silent_encode_estimate(12'000'000, Seconds(t));
    EXPECT_GT(now, last) << t;
    EXPECT_LT(now, 1.0) << t;
    last = now;
  }
  EXPECT_GT(silent_encode_estimate(1'000'000, Seconds(3)), silent_encode_estimate(40'000'000, Seconds(3)));
}

// The HEIF saver's pixel pass is the first tenth of its run; its silent encode then moves on by
// the estimate, until the run ends. A busy vips may end the pass without "100% complete", or
// fall silent short of it while the encoder works.
TEST(VipsProgress, HeifSavesMoveOnWhileTheyEncode) {
  // Three pass endings: reaching 100% then done, stopping at 99% then done, and falling silent at
  // 90% with no done line.
  const std::vector<std::vector<std::string_view>> passes = {
      {"vips temp-2: 50% complete", "vips temp-2: 100% complete", "vips temp-2: done in 1.2s          "},
      {"vips temp-2: 50% complete", "vips temp-2: 99% complete", "vips temp-2: done in 1.2s          "},
      {"vips temp-2: 50% complete", "vips temp-2: 90% complete"},
  };
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.back());
    test::ProgressLog log;
    // Values keep arriving while this thread sleeps, so every read of the log takes its mutex.
    const auto count = [&] {
      const std::lock_guard lock(log.mutex);
      return log.values.size();
    };
    std::size_t ended = 0;
    {
      // The reader lives only in this block; after it is destroyed and 300 ms pass, the count must
      // not grow.
      VipsProgressReader reader(log.fn(), true);
      reader.on_line("vips temp-2: 4000 x 3000 pixels, 8 threads, 4000 x 16 tiles, 256 lines in buffer");
      for (const auto line : pass) reader.on_line(line);
      const std::size_t after_pass = count();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // Waits up to 20 seconds for two estimate values beyond those the pass lines gave.
      while (count() < after_pass + 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ended = count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.values.size(), ended) << "the estimate went on after the run";
    ASSERT_GE(log.values.size(), 4u);
    // 50% of a pass that fills the first tenth is 0.05. In every ending 0.1 must appear once, the
    // values must never fall, and the last must lie between 0.1 and 1.
    EXPECT_DOUBLE_EQ(log.values[0], 0.05);
    EXPECT_EQ(std::ranges::count(log.values, 0.1), 1) << fmt::format("{}", fmt::join(log.values, " "));
    EXPECT_TRUE(std::ranges::is_sorted(log.values)) << fmt::format("{}", fmt::join(log.values, " "));
    EXPECT_GT(log.values.back(), 0.1);
    EXPECT_LT(log.values.back(), 1.0);
  }

  // Other savers' passes are their runs.
  test::ProgressLog plain;
  {
    // Without the HEIF flag, fractions pass straight through: the header and done lines add
    // nothing, so 30% and 100% give exactly 0.3 and 1.0.
    VipsProgressReader reader(plain.fn(), false);
    for (const auto* line : {"vips temp-1: 10 x 10 pixels, 1 threads", "vips temp-1: 30% complete",
                             "vips temp-1: 100% complete", "vips temp-1: done in 0.1s"}) {
      reader.on_line(line);
    }
  }
  EXPECT_EQ(plain.values, (std::vector<double>{0.3, 1.0}));
}

}  // namespace
}  // namespace kov::engines
