// Remove Metadata of audio and video as a player and a curious reader see the result: every track
// keeps its language and its default and forced marks exactly as the source had them, a stream the
// container cannot hold is left out rather than failing the job, and a kept cover picture tells
// nothing about itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "engine_run.hpp"
#include "image_fixtures.hpp"
#include "image_test_support.hpp"
#include "kov/core/actions.hpp"
#include "media_fixtures.hpp"
#include "media_suite.hpp"
#include "progress_log.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

// The streams of a file as a player reads them.
using Track = test::ProbedStream;
std::vector<Track> tracks_of(const fs::path& file) { return test::probe_streams(file).streams; }

// What a player shows of a track: its kind, codec, language and marks.
struct Shown {
  std::string type;
  std::string language;
  bool by_default;
  bool forced;
  friend bool operator==(const Shown&, const Shown&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << s.type << " " << s.language << (s.by_default ? " default" : "") << (s.forced ? " forced" : "");
  }
};

std::vector<Shown> shown(const std::vector<Track>& tracks) {
  std::vector<Shown> out;
  for (const Track& t : tracks) out.push_back({t.type, t.language == "und" ? "-" : t.language, t.by_default, t.forced});
  return out;
}

// The tag values of a whole file, its streams' included.
std::string all_tag_text(const fs::path& file) {
  return test::run_command({"ffprobe", "-v", "error", "-show_chapters", "-show_entries", "format_tags:stream_tags",
                            "-of", "json", file.string()})
      .out;
}

// What a cover's pixels decode to, as an MD5 of each frame.
std::string cover_pixels(const fs::path& file) {
  const std::string md5 = test::run_command({"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-map", "0:v:0",
                                             "-frames:v", "1", "-pix_fmt", "rgb24", "-f", "framemd5", "-"})
                              .out;
  return md5.substr(md5.rfind(',') + 1);
}

// An SCC caption file (one "Hello" line), from which ffmpeg makes an EIA-608 track.
constexpr std::string_view kScc =
    "Scenarist_SCC V1.0\n\n00:00:00:00\t9420 9420 94ae 94ae 9452 9452 97a2 97a2 c8e5 ecec ef80 942c 942c 942f "
    "942f\n\n00:00:00:20\t942c 942c\n\n";

class MediaMetadataTest : public test::MediaSuite<MediaMetadataTest> {
 protected:
  static void SetUpTestSuite() {
    ScopedEnv software("KOV_SOFTWARE_ENCODE", "1");
    src_ = new TempDir;
    const fs::path& dir = src_->path();
    test::write_file(dir / "en.srt", "1\n00:00:00,000 --> 00:00:00,800\nHello\n\n");
    test::write_file(dir / "fr.srt", "1\n00:00:00,000 --> 00:00:00,800\nBonjour\n\n");
    test::write_file(dir / "captions.scc", std::string(kScc));
    // English and French sound and subtitles with titles: the French sound is the default, no
    // subtitle is on by default and the French ones are forced (an MKV can say so; an MP4 turns on
    // the first track of each kind when none is, as its muxer writes every such file).
    for (const char* name : {"tongues.mkv", "tongues.mp4", "tongues.mov"}) {
      const bool mkv = fs::path(name).extension() == ".mkv";
      std::vector<std::string> args = {"-f", "lavfi",
                                       "-i", "testsrc=s=160x120:r=25:d=1",
                                       "-f", "lavfi",
                                       "-i", "sine=f=440:d=1",
                                       "-f", "lavfi",
                                       "-i", "sine=f=660:d=1",
                                       "-i", (dir / "en.srt").string(),
                                       "-i", (dir / "fr.srt").string()};
      for (const char* part : {"-map",
                               "0",
                               "-map",
                               "1",
                               "-map",
                               "2",
                               "-map",
                               "3",
                               "-map",
                               "4",
                               "-c:v",
                               "libx264",
                               "-pix_fmt",
                               "yuv420p",
                               "-c:a",
                               "aac",
                               "-metadata",
                               "title=Secret",
                               "-metadata:s:a:0",
                               "language=eng",
                               "-metadata:s:a:0",
                               "title=Private",
                               "-metadata:s:a:1",
                               "language=fra",
                               "-metadata:s:s:0",
                               "language=eng",
                               "-metadata:s:s:1",
                               "language=fra",
                               "-metadata:s:s:1",
                               "title=Private",
                               "-disposition:v:0",
                               "default",
                               "-disposition:a:0",
                               "0",
                               "-disposition:a:1",
                               "default",
                               "-disposition:s:0",
                               "0",
                               "-disposition:s:1",
                               "forced"}) {
        args.emplace_back(part);
      }
      args.insert(args.end(), {"-c:s", mkv ? "srt" : "mov_text", (dir / name).string()});
      ASSERT_TRUE(test::run_ffmpeg(args)) << name;
    }
    // Sound in an M4A that says which language it speaks.
    ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", "-metadata:s:a:0", "language=fra",
                                  "-metadata:s:a:0", "title=Private", (dir / "spoken.m4a").string()}));
    // A film with EIA-608 captions beside English text subtitles, as an Apple-style MP4 holds them
    // (ffmpeg writes such a track only in its MOV muxer), under the names of the MP4 family.
    ASSERT_TRUE(test::run_ffmpeg({"-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc=s=160x120:r=25:d=1",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=d=1",
                                  "-i",
                                  (dir / "captions.scc").string(),
                                  "-i",
                                  (dir / "en.srt").string(),
                                  "-map",
                                  "0",
                                  "-map",
                                  "1",
                                  "-map",
                                  "2",
                                  "-map",
                                  "3",
                                  "-c:v",
                                  "libx264",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-c:a",
                                  "aac",
                                  "-c:s:0",
                                  "copy",
                                  "-c:s:1",
                                  "mov_text",
                                  "-metadata:s:s:1",
                                  "language=eng",
                                  "-metadata",
                                  "title=Secret",
                                  "-f",
                                  "mov",
                                  (dir / "captions.mp4").string()}));
    fs::copy_file(dir / "captions.mp4", dir / "captions.m4v");
    fs::copy_file(dir / "captions.mp4", dir / "captions.mov");
    // A cover that tells where and by whom it was made (EXIF GPS and Artist, XMP, IPTC, a
    // comment), as a JPEG and as a PNG, in every audio format that keeps covers.
    ASSERT_TRUE(
        test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=96x96", "-frames:v", "1", (dir / "cover.jpg").string()}));
    ASSERT_TRUE(
        test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=96x96", "-frames:v", "1", (dir / "cover.png").string()}));
    ASSERT_EQ(
        test::run_command({"exiftool", "-q", "-overwrite_original", "-GPSLatitude=48.8584", "-GPSLatitudeRef=N",
                           "-GPSLongitude=2.2945", "-GPSLongitudeRef=E", "-Artist=Jane Roe", "-XMP:Creator=Jane Roe",
                           "-Comment=Jane's garden", "-IPTC:By-line=Jane Roe", (dir / "cover.jpg").string()})
            .status,
        0);
    ASSERT_EQ(test::run_command({"exiftool", "-q", "-overwrite_original", "-GPSLatitude=48.8584", "-GPSLatitudeRef=N",
                                 "-Artist=Jane Roe", "-XMP:Creator=Jane Roe", "-PNG:Comment=Jane's garden",
                                 (dir / "cover.png").string()})
                  .status,
              0);
    for (const char* name : {"song.mp3", "song.m4a", "song.flac", "png song.mp3", "png song.flac"}) {
      const std::string picture = (dir / (std::string(name).starts_with("png") ? "cover.png" : "cover.jpg")).string();
      ASSERT_TRUE(
          test::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-i", picture, "-map", "0", "-map", "1", "-c:v", "copy",
                            "-disposition:v", "attached_pic", "-metadata", "title=Secret", (dir / name).string()}))
          << name;
    }
  }
};

fs::path strip(const ToolDirs& tools, const fs::path& file, const fs::path& output) {
  test::ProgressLog progress;
  const auto r = test::run_engine_on(tools, file, *format_from_path(file.string()), act::RemoveMetadata{}, output,
                                     CancelFlag{}, progress.fn());
  EXPECT_TRUE(r.has_value()) << file.filename() << ": " << r.error().display();
  EXPECT_TRUE(std::ranges::is_sorted(progress.values));
  return output;
}

// Each track comes back in the same order with the same language and the same default and forced
// marks (subtitles that were all off stay off); no track keeps a title or any other tag of its own
// beyond those the muxer writes itself, and the file's title is gone.
TEST_F(MediaMetadataTest, TracksKeepTheirLanguagesAndMarks) {
  for (const char* name : {"tongues.mkv", "tongues.mp4", "tongues.mov", "spoken.m4a"}) {
    SCOPED_TRACE(name);
    const std::vector<Track> in = tracks_of(source(name));
    ASSERT_FALSE(in.empty());
    const fs::path output = strip(tools_, source(name), out_ / name);
    const std::vector<Track> out = tracks_of(output);
    EXPECT_EQ(shown(out), shown(in));
    for (const Track& t : out) {
      std::set<std::string> own = t.tags;
      // What the muxers write of their own: the language, MP4's handler and vendor, Matroska's
      // durations.
      for (const char* written : {"language", "handler_name", "vendor_id", "DURATION"}) own.erase(written);
      EXPECT_TRUE(own.empty()) << t.type << " keeps " << *own.begin();
    }
    const std::string text = all_tag_text(output);
    EXPECT_EQ(text.find("Secret"), std::string::npos);
    EXPECT_EQ(text.find("Private"), std::string::npos);
  }
  // The subtitles of the MKV were all off in the source, and the sound's default was the second.
  const auto mkv = shown(tracks_of(out_ / "tongues.mkv"));
  ASSERT_EQ(mkv.size(), 5u);
  EXPECT_EQ(mkv[3], (Shown{"subtitle", "eng", false, false}));
  EXPECT_EQ(mkv[4], (Shown{"subtitle", "fra", false, true}));
  EXPECT_EQ(mkv[1], (Shown{"audio", "eng", false, false}));
}

// Without ffprobe to describe the tracks, every track of the kinds the container holds is still
// copied and every tag still goes (the languages with them).
TEST_F(MediaMetadataTest, WithoutFfprobeEveryTrackIsCopiedWithoutItsTags) {
  const test::LoggedTools ffmpeg_only(out_ / "ffmpeg only");
  for (const char* name : {"tongues.mkv", "song.mp3"}) {
    SCOPED_TRACE(name);
    const fs::path output = strip(ffmpeg_only.tools(), source(name), out_ / (std::string("bare ") + name));
    EXPECT_EQ(tracks_of(output).size(), tracks_of(source(name)).size());
    EXPECT_EQ(all_tag_text(output).find("Secret"), std::string::npos);
    EXPECT_EQ(all_tag_text(output).find("Private"), std::string::npos);
  }
}

// EIA-608 captions have no place in an MP4 or M4V: they are left out and everything else is kept.
// A MOV holds them and keeps them.
TEST_F(MediaMetadataTest, StreamsTheContainerCannotHoldAreLeftOut) {
  struct Case {
    const char* name;
    std::vector<std::string> codecs;
  };
  const Case cases[] = {
      {"captions.mp4", {"h264", "aac", "mov_text"}},
      {"captions.m4v", {"h264", "aac", "mov_text"}},
      {"captions.mov", {"h264", "aac", "eia_608", "mov_text"}},
  };
  ASSERT_EQ(tracks_of(source("captions.mp4"))[2].codec, "eia_608");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = strip(tools_, source(c.name), out_ / c.name);
    std::vector<std::string> codecs;
    for (const Track& t : tracks_of(output)) codecs.push_back(t.codec);
    EXPECT_EQ(codecs, c.codecs);
    EXPECT_EQ(all_tag_text(output).find("Secret"), std::string::npos);
    EXPECT_EQ(tracks_of(output).back().language, "eng");
  }
}

// A kept cover holds the source's picture and nothing it said about itself: a JPEG keeps its own
// data byte for byte (so its pixels), a PNG is drawn again with the same pixels.
TEST_F(MediaMetadataTest, AKeptCoverCarriesNoMetadataOfItsOwn) {
  const std::string jpeg = test::read_file(source("cover.jpg"));
  for (const char* name : {"song.mp3", "song.m4a", "song.flac", "png song.mp3", "png song.flac"}) {
    SCOPED_TRACE(name);
    const fs::path output = strip(tools_, source(name), out_ / name);
    const std::vector<Track> out = tracks_of(output);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(std::ranges::count_if(out, &Track::cover), 1);
    EXPECT_EQ(std::ranges::count(out, std::string("audio"), &Track::type), 1);
    const std::string picture = test::cover_bytes(output, out_ / (std::string(name) + ".cover"));
    ASSERT_FALSE(picture.empty());
    for (const char* told : {"Jane", "GPS", "garden", "Exif", "http://ns.adobe.com"}) {
      EXPECT_EQ(picture.find(told), std::string::npos) << told;
    }
    const fs::path kept = out_ / (std::string(name) + " cover");
    test::write_file(kept, picture);
    EXPECT_EQ(test::run_command(
                  {"exiftool", "-q", "-q", "-GPS:all", "-Artist", "-Creator", "-Comment", "-By-line", kept.string()})
                  .out,
              "");
    const bool png = std::string(name).starts_with("png");
    EXPECT_EQ(cover_pixels(output), cover_pixels(source(png ? "cover.png" : "cover.jpg")));
    if (!png) {
      // The picture's own data, from its first table to its end, is the source's.
      EXPECT_NE(jpeg.find(picture.substr(picture.find("\xff\xdb"))), std::string::npos);
    }
    EXPECT_EQ(all_tag_text(output).find("Secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace kov::engines
