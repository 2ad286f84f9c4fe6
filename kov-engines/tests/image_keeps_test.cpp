// What an image job keeps that it was not asked to change: an animation's frames and their timing
// through Compress and sharing, a JPEG's own data when only its metadata goes, and the job's
// progress, which moves forward while the picture is written.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "codecs/jpeg_codec.hpp"
#include "codecs/jpeg_metadata.hpp"
#include "engine_run.hpp"
#include "image_fixtures.hpp"
#include "kov/core/actions.hpp"
#include "kov/engines/convert_file.hpp"
#include "progress_log.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using namespace kov::test;

class ImageKeepsTest : public ::testing::Test {
 protected:
  ImageKeepsTest() {
    std::filesystem::create_directories(dir_ / "tmp");
    std::filesystem::create_directories(dir_ / "in");
  }
  ~ImageKeepsTest() override { EXPECT_TRUE(names_in(dir_ / "tmp").empty()) << "a work folder was left behind"; }

  EngineEnv env() const { return EngineEnv{system_tools(), dir_ / "Downloads", dir_ / "tmp"}; }

  // An animation of `frames` frames whose delays differ (ffmpeg's moving test pattern, every frame
  // stored whole, so that there is something to compress).
  std::filesystem::path make_animation(const std::string& name, const std::string& size, int frames) const {
    const auto gif = dir_ / "in" / (name + ".gif");
    const auto r =
        run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", fmt::format("testsrc2=size={}:rate=10", size),
                     "-frames:v", std::to_string(frames), "-vf", "setpts='(N*10+N*N*2)/100/TB'", "-fps_mode",
                     "passthrough", "-gifflags", "-transdiff", "-y", gif.string()});
    if (r.status != 0) std::abort();
    return gif;
  }

  TempDir dir_;
  CancelFlag cancel_;
};

std::uintmax_t size_of(const std::filesystem::path& path) { return std::filesystem::file_size(path); }

// An animated GIF stays a GIF with every frame and every delay; the result is smaller than the
// source or the job says it is already optimized, and a sharing result that cannot be made to fit
// its budget is an error that says so. A still GIF is written as before: PNG (a GIF loads with
// alpha).
TEST_F(ImageKeepsTest, AnimatedGifsStayAnimatedThroughCompressAndSharing) {
  const auto anim = make_animation("anim", "320x240", 20);
  const auto large = make_animation("large", "1000x750", 4);
  const auto plain = make_image(dir_ / "in", "plain", Format::Gif, Look::Opaque);  // one frame
  ASSERT_NE(header_field(anim, "delay").find("100 100 200 300"), std::string::npos) << header_field(anim, "delay");
  struct Case {
    std::filesystem::path source;
    Action action;
    bool may_be_optimized;         // a result no smaller than the source is "already optimized"
    std::set<std::string> widths;  // the result's width is one of these; none: the job cannot fit it
  };
  const Case cases[] = {
      {anim, act::Compress{}, false, {"320"}},
      {anim, act::CompressForSharing{25'000'000}, true, {"320"}},
      // Nothing fits, down to the smallest try: said, and nothing written.
      {large, act::CompressForSharing{1}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.filename().string() + " " + std::string(action_title(c.action)));
    const auto outcome = convert_file(env(), c.source, c.action, cancel_, {});
    if (c.widths.empty()) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error().display(), "Can't fit large.gif into 1 byte");
      continue;
    }
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    if (outcome->kind == FileOutcome::Kind::AlreadyOptimized) {
      EXPECT_TRUE(c.may_be_optimized);
      continue;
    }
    ASSERT_EQ(outcome->outputs.size(), 1u);
    const auto out = outcome->outputs.front();
    EXPECT_EQ(out.extension(), ".gif");
    EXPECT_EQ(header_field(out, "vips-loader"), "gifload");
    EXPECT_EQ(header_field(out, "n-pages"), header_field(c.source, "n-pages"));
    EXPECT_EQ(header_field(out, "delay"), header_field(c.source, "delay"));
    EXPECT_EQ(header_field(out, "loop"), header_field(c.source, "loop"));
    EXPECT_TRUE(c.widths.contains(header_field(out, "width"))) << header_field(out, "width");
    EXPECT_LT(size_of(out), size_of(c.source));
    std::filesystem::remove(out);
  }
  // A still GIF keeps today's rule.
  for (const Action& action : {Action{act::Compress{}}, Action{act::CompressForSharing{25'000'000}}}) {
    SCOPED_TRACE(std::string(action_title(action)));
    const auto outcome = convert_file(env(), plain, action, cancel_, {});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    if (outcome->kind == FileOutcome::Kind::AlreadyOptimized) continue;
    ASSERT_EQ(outcome->outputs.size(), 1u);
    EXPECT_EQ(outcome->outputs.front().extension(), ".png");
    std::filesystem::remove(outcome->outputs.front());
  }
  EXPECT_EQ(names_in(dir_ / "in").size(), 3u) << "an output or a partial file was left";
}

// A JPEG with EXIF (GPS and a thumbnail among it), XMP, IPTC and a comment, baseline, progressive,
// gray and ink: the metadata goes, the file shrinks, and its pixels decode exactly as the source's.
// A photo stored sideways is shown as before, its orientation kept on its own.
TEST_F(ImageKeepsTest, JpegRemoveMetadataKeepsItsOwnData) {
  const auto tag = [&](const std::filesystem::path& path) {
    const auto r =
        run_command({"exiftool", "-q", "-overwrite_original", "-n", "-Artist=Kov Tester", "-GPSLatitude=48.85",
                     "-GPSLatitudeRef=N", "-GPSLongitude=2.35", "-GPSLongitudeRef=E", "-XMP-dc:Creator=Kov Tester",
                     "-IPTC:Keywords=secret", "-Comment=hello", "-Orientation=1", path.string()});
    if (r.status != 0) std::abort();
    return path;
  };
  const auto photo = [&](const std::string& name, Look look, const std::vector<std::string>& save) {
    const auto base = make_image(dir_ / "in", name + "-src", Format::Png, look, 300, 200);
    const auto out = dir_ / "in" / (name + ".jpg");
    std::vector<std::string> args{"vips", "jpegsave", base.string(), out.string()};
    args.insert(args.end(), save.begin(), save.end());
    if (run_command(args).status != 0) std::abort();
    std::filesystem::remove(base);
    return tag(out);
  };
  const std::filesystem::path sources[] = {
      photo("baseline", Look::Opaque, {"--Q", "85"}),
      photo("progressive", Look::Opaque, {"--interlace", "--optimize-coding"}),
      photo("gray", Look::Gray, {}),
      tag(make_image(dir_ / "in", "ink", Format::Jpg, Look::Cmyk)),
  };
  for (const auto& src : sources) {
    SCOPED_TRACE(src.filename().string());
    ASSERT_EQ(exif_tag(src, "GPSLatitude"), "48.85");
    const auto outcome = convert_file(env(), src, act::RemoveMetadata{}, cancel_, {});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    const auto out = outcome->outputs.front();
    for (const char* group : {"EXIF:all", "XMP:all", "IPTC:all", "GPS:all", "File:Comment"}) {
      EXPECT_EQ(exif_tag(out, group), "") << group;
    }
    EXPECT_LE(size_of(out), size_of(src));
    const auto before = decode_jpeg(read_file(src));
    const auto after = decode_jpeg(read_file(out));
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->width, before->width);
    EXPECT_TRUE(after->pixels == before->pixels) << "the pixels changed";
  }
  // A photo stored sideways keeps its data too, and its orientation alone.
  const auto turned = make_rotated_photo(dir_ / "in", "turned");  // 48 x 64 upright
  const auto outcome = convert_file(env(), turned, act::RemoveMetadata{}, cancel_, {});
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  const auto out = outcome->outputs.front();
  EXPECT_EQ(exif_tag(out, "Artist"), "");
  EXPECT_EQ(exif_tag(out, "Orientation"), "6");
  EXPECT_LE(size_of(out), size_of(turned));
  const auto upright = [&](const std::filesystem::path& path, const std::string& name) {
    const auto raw = dir_ / (name + ".raw");
    EXPECT_EQ(run_command({"vips", "autorot", path.string(), raw.string()}).status, 0);
    return read_file(raw);
  };
  EXPECT_TRUE(upright(out, "after") == upright(turned, "before")) << "the picture as shown changed";
}

std::string segment(std::uint8_t marker, std::string_view payload) {
  const std::size_t length = payload.size() + 2;
  std::string s{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
  return s + std::string(payload);
}

// The marker stream, segment by segment: what stays, what goes, and streams that are no whole JPEG.
TEST(JpegMetadata, SegmentsThatDescribeThePictureStayAndTheRestGo) {
  const std::string soi = "\xFF\xD8";
  const std::string eoi = "\xFF\xD9";
  const std::string frame = segment(0xC0, std::string("\x08\x00\x10\x00\x10\x01\x01\x11\x00", 9));
  const std::string tables = segment(0xDB, std::string(65, '\x01')) + segment(0xC4, std::string(20, '\x02'));
  // Entropy data with a stuffed 0xFF and a restart marker inside: copied as it is.
  const std::string scan =
      segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + std::string("\x12\xFF\x00\x34\xFF\xD0\x56", 7);
  const std::string jfif_fixed = std::string("JFIF\0\x01\x02\x01\x00\x48\x00\x48", 12);
  const std::string jfif_thumb = segment(0xE0, jfif_fixed + "\x01\x01" + "abc");
  const std::string jfif_plain = segment(0xE0, jfif_fixed + std::string(2, '\0'));
  const std::string exif6 =
      segment(0xE1, std::string("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32));
  const std::string xmp = segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>");
  // A profile in two chunks: a header that says "acsp" and its own size (132 bytes), no tags.
  std::string profile(132, '\0');
  profile[3] = static_cast<char>(132);
  profile.replace(36, 4, "acsp");
  const auto icc_chunk = [&](char number, char count, std::string_view data) {
    return segment(0xE2, std::string("ICC_PROFILE\0", 12) + number + count + std::string(data));
  };
  const std::string icc = icc_chunk(1, 2, profile.substr(0, 100)) + icc_chunk(2, 2, profile.substr(100));
  const std::string mpf = segment(0xE2, std::string("MPF\0data", 8));
  const std::string adobe = segment(0xEE, std::string("Adobe\x00\x64\x00\x00\x00\x00\x01", 12));
  const std::string adobe_long = segment(0xEE, std::string("Adobe\x00\x64\x00\x00\x00\x00\x01", 12) + "hidden");
  const std::string iptc = segment(0xED, "Photoshop 3.0\0");
  const std::string comment = segment(0xFE, "hello");
  const std::string dnl = segment(0xDC, std::string("\x00\x10hidden", 8));
  const std::string exif6_alone =
      segment(0xE1, std::string("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32));
  const std::string body = frame + tables + scan;

  const std::string source =
      soi + jfif_thumb + exif6 + xmp + icc + mpf + adobe_long + iptc + comment + body + dnl + eoi + "trailer";
  const auto stripped = strip_jpeg_metadata(source);
  ASSERT_TRUE(stripped.has_value()) << stripped.error().detail;
  EXPECT_EQ(stripped->bytes, soi + jfif_plain + exif6_alone + icc + adobe + body + eoi);
  EXPECT_EQ(stripped->orientation, 6u);
  EXPECT_EQ(jpeg_metadata_left(stripped->bytes), std::nullopt);
  EXPECT_EQ(jpeg_metadata_left(source), "a JFIF thumbnail or an application block");
  EXPECT_EQ(strip_jpeg_metadata(soi + body + eoi)->orientation, std::nullopt);

  // Stray bytes between segments, a stuffed zero among them, are skipped as a decoder skips them.
  const auto skipped = strip_jpeg_metadata(soi + "junk" + frame + std::string("\xFF\x00\x01", 3) + tables + scan + eoi);
  ASSERT_TRUE(skipped.has_value()) << skipped.error().detail;
  EXPECT_EQ(skipped->bytes, soi + body + eoi);

  // Profile chunks that make no profile go: a wrong signature, a chunk missing or twice, a count
  // that differs, a stated size the chunks do not hold; the chunks after the first scan too.
  std::string not_a_profile = profile;
  not_a_profile.replace(36, 4, "text");
  std::string too_large = profile;
  too_large[3] = static_cast<char>(140);
  const std::string fakes[] = {
      icc_chunk(1, 1, not_a_profile),
      icc_chunk(1, 2, profile.substr(0, 100)),
      icc_chunk(1, 2, profile.substr(0, 100)) + icc_chunk(1, 2, profile.substr(100)),
      icc_chunk(1, 2, profile.substr(0, 100)) + icc_chunk(2, 3, profile.substr(100)),
      icc_chunk(1, 1, too_large),
      icc_chunk(1, 1, "hidden text"),
  };
  for (const std::string& fake : fakes) {
    const auto without = strip_jpeg_metadata(soi + fake + body + eoi);
    ASSERT_TRUE(without.has_value());
    EXPECT_EQ(without->bytes, soi + body + eoi) << fake.size();
  }
  // Padding after the profile in its last chunk is cut off.
  const auto padded = strip_jpeg_metadata(soi + icc_chunk(1, 1, profile + "pad") + body + eoi);
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(padded->bytes, soi + icc_chunk(1, 1, profile) + body + eoi);
  EXPECT_EQ(strip_jpeg_metadata(soi + frame + tables + scan + icc + eoi)->bytes, soi + body + eoi);

  const std::string whole = soi + body + eoi;
  const std::string broken[] = {
      "",
      "not a jpeg",
      whole.substr(0, whole.size() - 2),  // no end marker
      whole.substr(0, 30),                // a segment runs past the end
      soi + tables + scan + eoi,          // a scan without a frame
      soi + frame + tables + eoi,         // no scan
  };
  for (const std::string& bytes : broken) EXPECT_FALSE(strip_jpeg_metadata(bytes).has_value()) << bytes.size();
}

// Progress moves only forward, in more than one step on a large picture, and ends at 1: in one
// pass, in steps, for every frame of an animation, and through the sharing search.
TEST_F(ImageKeepsTest, ImageJobsReportProgressThatNeverGoesBack) {
  const auto big = dir_ / "in" / "big.jpg";
  const auto noise = dir_ / "noise.v";
  ASSERT_EQ(run_command({"vips", "gaussnoise", noise.string(), "3000", "2000"}).status, 0);
  ASSERT_EQ(run_command({"vips", "jpegsave", noise.string(), big.string(), "--Q", "90"}).status, 0);
  const auto tiff = dir_ / "in" / "scan.tif";
  ASSERT_EQ(run_command({"vips", "tiffsave", noise.string(), tiff.string()}).status, 0);
  const auto png = dir_ / "in" / "noise.png";
  ASSERT_EQ(run_command({"vips", "pngsave", noise.string(), png.string()}).status, 0);
  std::filesystem::remove(noise);
  const auto anim = make_animation("anim", "640x480", 20);
  struct Case {
    std::filesystem::path source;
    Action action;
    bool silent_encode = false;  // the saver encodes after its pixel pass, which is the first tenth
  };
  const Case cases[] = {
      {big, act::Convert{Format::Png}},            // one pass
      {tiff, act::Convert{Format::Webp}},          // decoded first, then encoded
      {anim, act::Convert{Format::Webp}},          // every frame
      {big, act::CompressForSharing{1'000'000}},   // the sharing search
      {anim, act::CompressForSharing{1'000'000}},  // the sharing search of an animation
      // Moves on while the picture is encoded. The estimate ticks every quarter second, so the encode
      // must outlast a tick by far: a 6 MP noise picture takes seconds, where a 1 MP one (about half a
      // second here) could end before the first tick on a faster encoder build.
      {big, act::Convert{Format::Heic}, true},
      {png, act::RemoveMetadata{}},  // the decode that checks the copied chunks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.filename().string() + " " + std::string(action_title(c.action)));
    ProgressLog log;
    const auto outcome = convert_file(env(), c.source, c.action, cancel_, log.fn());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    if (!outcome->outputs.empty()) std::filesystem::remove(outcome->outputs.front());
    const std::lock_guard lock(log.mutex);
    ASSERT_FALSE(log.values.empty());
    EXPECT_TRUE(std::ranges::is_sorted(log.values)) << fmt::format("{}", fmt::join(log.values, " "));
    EXPECT_GT(std::ranges::count_if(log.values, [](double v) { return v > 0 && v < 1; }), 1)
        << fmt::format("{}", fmt::join(log.values, " "));
    EXPECT_TRUE(std::ranges::all_of(log.values, [](double v) { return v >= 0 && v <= 1; }));
    if (c.silent_encode) {
      EXPECT_TRUE(std::ranges::any_of(log.values, [](double v) { return v > 0.1 && v < 1; }))
          << fmt::format("{}", fmt::join(log.values, " "));
    }
  }
}

}  // namespace
}  // namespace kov::engines
