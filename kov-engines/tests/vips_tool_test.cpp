#include "runners/vips_tool.hpp"

#include <gtest/gtest.h>

#include "image_fixtures.hpp"
#include "runners/vips_header.hpp"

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

const Args kStrip{"--keep", "none"};

TEST(VipsSaveArgs, EachTargetHasItsSaverOptionsAndQualityWhereUsed) {
  struct Case {
    Format target;
    Args expected;
  };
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
    Args stripped = c.expected;
    stripped.insert(stripped.end(), kStrip.begin(), kStrip.end());
    EXPECT_EQ(vips_save_args("/i.v", c.target, 77, Metadata::Drop, "/o", kStrip).value(), stripped);
    EXPECT_EQ(vips_save_args("/i.v", c.target, 77, Metadata::Drop, "/o", {"--strip"}).value().back(), "--strip");
  }
}

TEST(VipsSaveArgs, BmpAndNonImageTargetsAreRefused) {
  for (const Format f : {Format::Bmp, Format::Pdf, Format::Mp4, Format::Txt}) {
    const auto args = vips_save_args("/i.v", f, 90, Metadata::Drop, "/o", kStrip);
    ASSERT_FALSE(args.has_value());
    EXPECT_EQ(args.error(), EngineError::message(format_label(f) + " isn't an image format"));
  }
}

TEST(VipsSave, RefusedTargetStartsNoProcess) {
  TempDir dir;
  LoggedTools fake(dir / "tools");
  const VipsTool tool{dir / "tools" / "vips", fake.tools(), CancelFlag{}};
  const auto saved = vips_save(tool, dir / "in.png", Format::Bmp, 90, Metadata::Drop, dir / "out.bmp");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().display(), "BMP isn't an image format");
  EXPECT_TRUE(fake.calls().empty());
}

TEST(VipsKeepOption, OnlyTheKeepOptionLineCounts) {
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
  const auto saved = vips_save(tool, src, Format::Jpg, 80, Metadata::Drop, dir / "out.jpg");
  EXPECT_TRUE(saved.has_value()) << saved.error().display();
}

TEST(PathToString, KeepsTheBytesAndGuardsLeadingDashes) {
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
  const Case cases[] = {{"12", 12},  {"+12", 12}, {"0", 0},  {"4294967295", 4294967295u}, {"-1", {}},
                        {"1.5", {}}, {"", {}},    {"+", {}}, {"4294967296", {}},          {"99999999999999999999", {}},
                        {"12 ", {}}, {"0x10", {}}};
  for (const Case& c : cases) EXPECT_EQ(parse_header_u32(c.text), c.value) << c.text;
}

TEST(VipsHeader, CapturedLinesAreTrimmedAndTheLastOneWins) {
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
  write_script(dir / "bin" / "vipsheader", script + "\n");
  return ToolDirs{{dir / "bin"}, std::nullopt};
}

TEST(VipsHeader, FieldsComeFromVipsheadersLastLine) {
  TempDir dir;
  const CancelFlag cancel;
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
  const auto cmyk = make_image(dir.path(), "cmyk", Format::Jpg, Look::Cmyk);
  ASSERT_EQ(test::header_field(cmyk, "bands"), "4");
  EXPECT_FALSE(has_alpha_band(tools, cancel, cmyk));
  EXPECT_FALSE(has_alpha_band(ToolDirs{{dir / "nothing-here"}, std::nullopt}, cancel, cmyk));
}

}  // namespace
}  // namespace kov::engines
