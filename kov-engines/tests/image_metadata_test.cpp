// Remove Metadata of every image format, through convert_file on files tagged here by exiftool
// (EXIF with GPS and Artist, XMP, IPTC, comments, PNG text and time): no tag is left, nor any of
// the planted text anywhere in the bytes; JPG, PNG and WebP keep their picture exactly as the
// source decodes (shown turned as before, colour profile kept) and never grow; and an output that
// still holds metadata is refused, never saved.

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>

#include "codecs/jpeg_codec.hpp"
#include "image_fixtures.hpp"
#include "kov/core/actions.hpp"
#include "kov/engines/convert_file.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using namespace kov::test;
namespace fs = std::filesystem;

// Every text planted in the sources starts with this.
constexpr std::string_view kPlanted = "Kov";

const std::vector<std::string> kTagArgs = {"-Artist=Kov Tester",
                                           "-GPSLatitude=48.85",
                                           "-GPSLatitudeRef=N",
                                           "-GPSLongitude=2.35",
                                           "-GPSLongitudeRef=E",
                                           "-XMP-dc:Creator=Kov Creator",
                                           "-ImageDescription=Kov text",
                                           "-Comment=Kov note",
                                           "-IPTC:Keywords=Kov keyword",
                                           "-Make=Kov Camera",
                                           "-DateTimeOriginal=2024:01:02 03:04:05"};

// Tags the file is tagged with by exiftool, as far as its format takes them (exiftool leaves out
// what a format cannot hold).
void tag(const fs::path& path, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"exiftool", "-q", "-q", "-overwrite_original", "-n"};
  args.insert(args.end(), kTagArgs.begin(), kTagArgs.end());
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path.string());
  if (run_command(args).status != 0) std::abort();
}

// Every tag exiftool reads that tells about the picture's making, as "group:name=value" lines.
std::vector<std::string> making_tags(const fs::path& path) {
  static const std::set<std::string> kPictureGroups = {
      "ExifTool",   "System",   "File",     "Composite", "JFIF",  "RIFF",  "QuickTime", "ICC_Profile",
      "ICC-header", "ICC-view", "ICC-meas", "GIF",       "APP14", "Adobe", "PNG-pHYs",  "Meta"};
  static const std::set<std::string> kPictureTags = {"ImageWidth",
                                                     "ImageHeight",
                                                     "BitsPerSample",
                                                     "Compression",
                                                     "PhotometricInterpretation",
                                                     "StripOffsets",
                                                     "Orientation",
                                                     "SamplesPerPixel",
                                                     "RowsPerStrip",
                                                     "StripByteCounts",
                                                     "XResolution",
                                                     "YResolution",
                                                     "PlanarConfiguration",
                                                     "ResolutionUnit",
                                                     "SampleFormat",
                                                     "ExtraSamples",
                                                     "BitDepth",
                                                     "ColorType",
                                                     "Filter",
                                                     "Interlace",
                                                     "SRGBRendering",
                                                     "Gamma",
                                                     "PixelsPerUnitX",
                                                     "PixelsPerUnitY",
                                                     "PixelUnits",
                                                     "Predictor",
                                                     "InkSet",
                                                     "ProfileName",
                                                     "ProfileCMMType",
                                                     "Transparency",
                                                     "Palette",
                                                     "BackgroundColor",
                                                     "ExifByteOrder",
                                                     "CurrentIPTCDigest",
                                                     "TileWidth",
                                                     "TileLength",
                                                     "TileOffsets",
                                                     "TileByteCounts"};
  const auto r = run_command({"exiftool", "-a", "-G1", "-s", "-n", path.string()});
  std::vector<std::string> found;
  std::size_t at = 0;
  while (at < r.out.size()) {
    const std::size_t end = r.out.find('\n', at);
    const std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? r.out.size() : end + 1;
    // "[Group]   Name   : value"
    const std::size_t close = line.find(']');
    const std::size_t colon = line.find(" : ");
    if (!line.starts_with("[") || close == std::string::npos || colon == std::string::npos) continue;
    const std::string group = line.substr(1, close - 1);
    std::string name = line.substr(close + 1, colon - close - 1);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    const std::string value = line.substr(colon + 3);
    const bool picture = kPictureGroups.contains(group) || kPictureTags.contains(name) || group.starts_with("ICC");
    if (!picture || value.find(kPlanted) != std::string::npos) found.push_back(group + ":" + name + "=" + value);
  }
  return found;
}

// The picture as shown: turned as its orientation says, every frame of an animation, as raw samples.
std::string shown_pixels(const fs::path& image, const fs::path& raw, bool every_frame) {
  const auto r = every_frame ? run_command({"vips", "copy", image.string() + "[n=-1]", raw.string()})
                             : run_command({"vips", "autorot", image.string(), raw.string()});
  if (r.status != 0) return "unreadable";
  return read_file(raw);
}

std::string icc_of(const fs::path& path) { return run_command({"exiftool", "-b", "-ICC_Profile", path.string()}).out; }

// A JPEG made by vips from a two-colour picture of 300 x 200, with `save` options.
fs::path vips_jpeg(const fs::path& dir, const std::string& name, const std::vector<std::string>& save = {}) {
  const auto base = make_image(dir, name + "-base", Format::Png, Look::Opaque, 300, 200);
  const auto out = dir / (name + ".jpg");
  std::vector<std::string> args{"vips", "jpegsave", base.string(), out.string()};
  args.insert(args.end(), save.begin(), save.end());
  if (run_command(args).status != 0) std::abort();
  fs::remove(base);
  return out;
}

// The bytes with `insert` put in before the first marker `marker` (two bytes, "\xFF\xDB").
void insert_before(const fs::path& path, std::string_view marker, const std::string& insert) {
  std::string bytes = read_file(path);
  const std::size_t at = bytes.find(marker, 2);
  if (at == std::string::npos) std::abort();
  bytes.insert(at, insert);
  write_file(path, bytes);
}

std::string segment(std::uint8_t marker, std::string_view payload) {
  const std::size_t length = payload.size() + 2;
  std::string s{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
  return s + std::string(payload);
}

class ImageMetadataTest : public ::testing::Test {
 protected:
  ImageMetadataTest() {
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "tmp");
  }
  ~ImageMetadataTest() override { EXPECT_TRUE(names_in(dir_ / "tmp").empty()) << "a work folder was left behind"; }

  EngineEnv env(const ToolDirs& tools = system_tools()) const {
    return EngineEnv{tools, dir_ / "Downloads", dir_ / "tmp"};
  }
  fs::path in() const { return dir_ / "in"; }

  TempDir dir_;
  CancelFlag cancel_;
};

struct Row {
  std::string name;
  fs::path source;
  // The picture is the source's own: shown exactly as the source decodes, and the file no larger.
  bool lossless;
  bool every_frame = false;
  std::string orientation;  // what the output's orientation reads ("" for upright: none or 1)
};

TEST_F(ImageMetadataTest, EveryFormatLosesEveryTagAndKeepsItsPicture) {
  std::vector<Row> rows;
  const auto add = [&](const std::string& name, Format format, Look look, bool lossless) {
    const auto path = make_image(in(), name, format, look, 120, 80);
    tag(path, format == Format::Png ? std::vector<std::string>{"-PNG:ModifyDate=2024:01:02 03:04:05"}
                                    : std::vector<std::string>{});
    rows.push_back({name, path, lossless, false, ""});
  };
  add("lossy", Format::Webp, Look::Opaque, true);
  add("alpha", Format::Webp, Look::Alpha, true);
  add("photo", Format::Png, Look::Opaque, true);
  add("cutout", Format::Png, Look::Alpha, true);
  add("gray", Format::Png, Look::Gray, true);
  add("scan", Format::Tiff, Look::Opaque, true);
  add("phone", Format::Heic, Look::Opaque, false);
  add("small", Format::Avif, Look::Opaque, false);
  add("still", Format::Gif, Look::Opaque, false);
  {
    const auto gif = make_three_frame_gif(in());
    const auto webp = in() / "moving.webp";
    ASSERT_EQ(run_command({"vips", "webpsave", gif.string() + "[n=-1]", webp.string(), "--lossless"}).status, 0);
    tag(webp);
    tag(gif);
    rows.push_back({"moving", webp, true, true, ""});
    rows.push_back({"moving gif", gif, false, true, ""});
  }
  {
    // A WebP and a PNG stored turned: the orientation stays, alone.
    const auto webp = make_image(in(), "turned", Format::Webp, Look::Opaque, 120, 80);
    tag(webp, {"-Orientation=6"});
    rows.push_back({"turned webp", webp, true, false, "6"});
    const auto png = make_image(in(), "turned", Format::Png, Look::Opaque, 120, 80);
    tag(png, {"-Orientation=8"});
    rows.push_back({"turned png", png, true, false, "8"});
  }
  {
    // Phones' portrait photos: stored sideways with a wide-gamut profile.
    for (const int orientation : {2, 6, 7}) {
      const auto jpg = vips_jpeg(in(), "portrait" + std::to_string(orientation), {"--Q", "88", "--profile", "p3"});
      tag(jpg, {"-Orientation=" + std::to_string(orientation)});
      rows.push_back({"turned jpg " + std::to_string(orientation), jpg, true, false, std::to_string(orientation)});
    }
    const auto progressive = vips_jpeg(in(), "progressive", {"--interlace", "--profile", "p3"});
    tag(progressive, {"-Orientation=3"});
    rows.push_back({"turned progressive jpg", progressive, true, false, "3"});
  }
  {
    // Bytes between segments that belong to none: a viewer skips them with a warning.
    const auto junk = vips_jpeg(in(), "junk");
    tag(junk);
    insert_before(junk, "\xFF\xDB", "Kov junk between segments");
    rows.push_back({"jpg with stray bytes", junk, true, false, ""});
    const auto ff00 = vips_jpeg(in(), "ff00");
    tag(ff00, {"-Orientation=6"});
    insert_before(ff00, "\xFF\xC4", std::string("\xFF\x00\x12", 3));
    rows.push_back({"turned jpg with a stuffed zero between segments", ff00, true, false, "6"});
  }
  {
    // Text hidden where a decoder does not look: after Adobe's 12-byte block, in a DNL segment, and
    // in a "profile" chunk that is no profile.
    const auto hidden = vips_jpeg(in(), "hidden");
    tag(hidden);
    insert_before(hidden, "\xFF\xDB",
                  segment(0xEE, std::string("Adobe\x00\x64\x00\x00\x00\x00\x01", 12) + "Kov after Adobe") +
                      segment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + "Kov in no profile"));
    std::string bytes = read_file(hidden);
    bytes.insert(bytes.size() - 2, segment(0xDC, std::string("\x00\xC8", 2) + "Kov in DNL"));
    write_file(hidden, bytes);
    rows.push_back({"jpg with hidden text", hidden, true, false, ""});
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NE(read_file(row.source).find(kPlanted), std::string::npos) << "nothing was planted";
    ASSERT_FALSE(making_tags(row.source).empty());
    const auto outcome = convert_file(env(), row.source, act::RemoveMetadata{}, cancel_, {});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    ASSERT_EQ(outcome->outputs.size(), 1u);
    const fs::path out = outcome->outputs.front();
    EXPECT_EQ(out.extension(), row.source.extension());
    EXPECT_EQ(making_tags(out), std::vector<std::string>{});
    EXPECT_EQ(read_file(out).find(kPlanted), std::string::npos) << "planted text left in the bytes";
    const std::string orientation = exif_tag(out, "Orientation");
    if (row.orientation.empty()) {
      EXPECT_TRUE(orientation.empty() || orientation == "1") << orientation;
    } else {
      EXPECT_EQ(orientation, row.orientation);
    }
    const std::string before = shown_pixels(row.source, dir_ / "before.raw", row.every_frame);
    const std::string after = shown_pixels(out, dir_ / "after.raw", row.every_frame);
    if (row.lossless) {
      EXPECT_TRUE(before == after) << "the picture changed";
      EXPECT_LE(fs::file_size(out), fs::file_size(row.source));
      // A profile is kept as it is; a "profile" that is none is not.
      const bool real_profile = !exif_tag(row.source, "ICC_Profile:ProfileDescription").empty();
      EXPECT_EQ(icc_of(out), real_profile ? icc_of(row.source) : "") << "the colour profile changed";
    } else {
      EXPECT_EQ(header_field(out, "width"), header_field(row.source, "width"));
      EXPECT_EQ(header_field(out, "n-pages"), header_field(row.source, "n-pages"));
    }
    if (out.extension() == ".jpg") {
      EXPECT_TRUE(check_jpeg_decodes(read_file(out))) << "the output is not clean";
    }
    fs::remove(out);
  }
}

// A damaged source is refused, never published with the damage in it: a JPEG whose scan is cut
// short, turned or not (its data is copied, so the decode that checks it is strict), a PNG cut
// short or whose compressed pixels are garbage under a correct check value, a WebP cut short.
TEST_F(ImageMetadataTest, DamagedSourcesAreRefused) {
  std::vector<fs::path> sources;
  for (const char* orientation : {"1", "6"}) {
    const auto jpg = vips_jpeg(in(), std::string("damaged") + orientation);
    tag(jpg, {std::string("-Orientation=") + orientation});
    const std::string bytes = read_file(jpg);
    write_file(jpg, bytes.substr(0, bytes.size() * 2 / 3) + "\xFF\xD9");
    sources.push_back(jpg);
  }
  const auto cut_png = make_image(in(), "cut", Format::Png, Look::Opaque, 300, 200);
  write_file(cut_png, read_file(cut_png).substr(0, fs::file_size(cut_png) / 2));
  sources.push_back(cut_png);
  {
    // The pixel data overwritten with text, its chunk's check value made to match.
    const auto garbled = make_image(in(), "garbled", Format::Png, Look::Opaque, 300, 200);
    std::string bytes = read_file(garbled);
    const std::size_t idat = bytes.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    const std::size_t length =
        (static_cast<std::uint8_t>(bytes[idat - 2]) << 8) | static_cast<std::uint8_t>(bytes[idat - 1]);
    ASSERT_GT(length, 16u);
    bytes.replace(idat + 8, 8, "Kov junk");
    const std::string checked = bytes.substr(idat, 4 + length);
    const auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(checked.data()), static_cast<uInt>(checked.size())));
    for (int i = 0; i < 4; ++i)
      bytes[idat + 4 + length + static_cast<std::size_t>(i)] = static_cast<char>(crc >> (24 - 8 * i));
    write_file(garbled, bytes);
    sources.push_back(garbled);
  }
  const auto cut_webp = make_image(in(), "cut", Format::Webp, Look::Opaque, 300, 200);
  write_file(cut_webp, read_file(cut_webp).substr(0, fs::file_size(cut_webp) / 2));
  sources.push_back(cut_webp);

  for (const fs::path& source : sources) {
    SCOPED_TRACE(source.filename().string());
    const auto outcome = convert_file(env(), source, act::RemoveMetadata{}, cancel_, {});
    ASSERT_FALSE(outcome.has_value()) << "saved";
    EXPECT_EQ(outcome.error().kind, EngineError::Kind::Unreadable) << outcome.error().display();
  }
  EXPECT_EQ(names_in(in()).size(), sources.size()) << "an output or a partial file was left";
}

// A vips that leaves metadata in (as 8.14 does for WebP) gives an error, not a "clean" copy: the
// output is looked through before it is published.
TEST_F(ImageMetadataTest, AnOutputThatStillHoldsMetadataIsRefused) {
  // Drops the strip request wherever it is written, as a switch or among a name's options.
  const std::string keep_everything =
      "for a do shift; case \"$a\" in --strip) ;; *) set -- \"$@\" \"$(printf %s \"$a\" | sed "
      "'s/,strip\\]/]/; s/\\[strip\\]//; s/,strip,/,/')\" ;; esac; done\n";
  LoggedTools leaky(dir_ / "tools", false, keep_everything);
  for (const Format format : {Format::Tiff, Format::Heic}) {
    SCOPED_TRACE(std::string(format_identifier(format)));
    const auto path = make_image(in(), "leaky", format, Look::Opaque);
    tag(path);
    const auto outcome = convert_file(env(leaky.tools()), path, act::RemoveMetadata{}, cancel_, {});
    ASSERT_FALSE(outcome.has_value()) << "saved with metadata";
    EXPECT_EQ(outcome.error().kind, EngineError::Kind::Failed);
    EXPECT_NE(outcome.error().display().find("still holds"), std::string::npos) << outcome.error().display();
    fs::remove(path);
  }
  EXPECT_TRUE(!fs::exists(dir_ / "Downloads") || names_in(dir_ / "Downloads").empty());
  EXPECT_TRUE(names_in(in()).empty()) << "an output or a partial file was left";
}

}  // namespace
}  // namespace kov::engines
