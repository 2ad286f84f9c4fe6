// What a media output must hold before it is published, what the user reads when a source cannot
// give it, and the containers and channel layouts that real files bring: empty results, sources
// without sound or video, raw AAC, surround sound the encoders refuse.

#include <gtest/gtest.h>

#include <algorithm>
#include <ranges>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actions/media_result_check.hpp"
#include "engine_run.hpp"
#include "fake_tools.hpp"
#include "image_fixtures.hpp"
#include "image_test_support.hpp"
#include "kov/core/actions.hpp"
#include "kov/engines/convert_file.hpp"
#include "media_fixtures.hpp"
#include "media_suite.hpp"
#include "progress_log.hpp"
#include "runners/media_probe.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

std::string fact(const std::map<std::string, std::string>& facts, const std::string& key) {
  const auto it = facts.find(key);
  return it == facts.end() ? std::string("-") : it->second;
}

std::uint32_t box_size(const std::string& file, std::size_t at) {
  std::uint32_t size = 0;
  for (std::size_t i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(file[at + i]);
  return size;
}

// An MP4 written by ffmpeg (its movie box after the media data) with the "udta" box, which holds
// the cover, moved to the front of the movie box.
std::string metadata_box_first(const std::string& mp4) {
  std::size_t moov = 0;
  while (mp4.compare(moov + 4, 4, "moov") != 0) moov += box_size(mp4, moov);
  const std::size_t end = moov + box_size(mp4, moov);
  std::string udta;
  std::string others;
  for (std::size_t at = moov + 8; at < end; at += box_size(mp4, at)) {
    (mp4.compare(at + 4, 4, "udta") == 0 ? udta : others) += mp4.substr(at, box_size(mp4, at));
  }
  return mp4.substr(0, moov + 8) + udta + others + mp4.substr(end);
}

using test::ProbedFile;
using test::ProbedStream;

// A file's streams with the frames of each counted through the whole file.
ProbedFile probe_streams(const fs::path& file) { return test::probe_streams(file, test::CountFrames::yes); }

// The words of a command line that quotes nothing.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  for (const auto word : std::views::split(line, ' ')) {
    if (!word.empty()) out.emplace_back(word.begin(), word.end());
  }
  return out;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Sources made once per test program with the system's ffmpeg.
class MediaOutputsTest : public test::MediaSuite<MediaOutputsTest> {
 protected:
  static void SetUpTestSuite() {
    ScopedEnv software("KOV_SOFTWARE_ENCODE", "1");
    src_ = new TempDir;
    // One frame, 40 ms: shorter than one frame of the GIF plan's 12 a second.
    ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=25", "-frames:v", "1", "-pix_fmt",
                                  "yuv420p", (*src_ / "one frame.mp4").string()}));
    ASSERT_TRUE(test::make_clip(*src_ / "silent.mp4", test::clip(160, 120, 1.0, false)));
    test::ClipSpec voice = test::sound(1.0);
    voice.extra = {"-c:a", "aac"};
    ASSERT_TRUE(test::make_clip(*src_ / "voice.mp4", voice));
    // A GIF cut off inside its first frame.
    ASSERT_TRUE(test::make_clip(*src_ / "whole.gif", test::clip(40, 30, 1.0, false)));
    const std::string gif = test::read_file(*src_ / "whole.gif");
    test::write_file(*src_ / "cut.gif", gif.substr(0, 800));
    // An MP4 whose header lists a video and an audio stream but whose data is gone.
    test::ClipSpec faststart = test::clip(160, 120, 1.0);
    faststart.extra = {"-movflags", "+faststart"};
    ASSERT_TRUE(test::make_clip(*src_ / "full.mp4", faststart));
    const std::string full = test::read_file(*src_ / "full.mp4");
    test::write_file(*src_ / "hollow.mp4", full.substr(0, full.find("mdat") + 8));
    // An audiobook stub: its cover picture and no sound. And the same picture with a song.
    ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "color=red:s=64x64", "-frames:v", "1", "-c:v", "mjpeg",
                                  "-disposition:v", "attached_pic", "-f", "mp4", (*src_ / "cover.m4a").string()}));
    ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-i", (*src_ / "cover.m4a").string(), "-map", "0",
                                  "-map", "1", "-c:a", "aac", "-c:v", "copy", "-disposition:v", "attached_pic", "-f",
                                  "mp4", (*src_ / "covered song.m4a").string()}));
    // A picture put into an MP4 as its cover and nothing else, the way ffmpeg's users make one,
    // under each extension of that container; and a short film with sound and a cover.
    ASSERT_TRUE(test::run_ffmpeg(
        {"-f", "lavfi", "-i", "color=blue:s=64x48", "-frames:v", "1", (*src_ / "cover.jpg").string()}));
    ASSERT_TRUE(test::run_ffmpeg({"-i", (*src_ / "cover.jpg").string(), "-map", "0", "-c:v", "copy", "-disposition:v:0",
                                  "attached_pic", "-f", "mp4", (*src_ / "cover only.mp4").string()}));
    fs::copy_file(*src_ / "cover only.mp4", *src_ / "cover only.m4v");
    fs::copy_file(*src_ / "cover only.mp4", *src_ / "cover only.mov");
    ASSERT_TRUE(test::make_covered_film(*src_ / "covered film.mp4", *src_ / "cover.jpg", 1));
    // The same film as a writer that puts the metadata box with the cover before the tracks
    // leaves it (ffmpeg then lists the cover first), under two extensions; the box holds no
    // offsets, so moving it inside the movie box is all it takes.
    test::write_file(*src_ / "cover first.mp4", metadata_box_first(test::read_file(*src_ / "covered film.mp4")));
    fs::copy_file(*src_ / "cover first.mp4", *src_ / "cover first.mov");
    // Sound and a cover picture in video containers: an MKV keeps its cover as an attached file.
    for (const char* name : {"covered song.mp4", "covered song.m4v", "covered song.mov"}) {
      fs::copy_file(*src_ / "covered song.m4a", *src_ / name);
    }
    ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=1", "-attach", (*src_ / "cover.jpg").string(),
                                  "-metadata:s:t", "mimetype=image/jpeg", (*src_ / "covered song.mkv").string()}));
    // Films whose every frame is a JPEG picture, and one whose language tag reads like the log
    // line of a cover.
    for (const char* name : {"mjpeg.avi", "mjpeg.mov"}) {
      test::ClipSpec mjpeg = test::clip(160, 120, 1.0);
      mjpeg.extra = {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"};
      ASSERT_TRUE(test::make_clip(*src_ / name, mjpeg));
    }
    test::ClipSpec tagged = test::clip(160, 120, 1.0);
    tagged.extra = {"-metadata:s:v:0", "language=x: Video: y (attached pic)"};
    ASSERT_TRUE(test::make_clip(*src_ / "tagged.mkv", tagged));
    // Films of several tracks, each with tags, a language per track and chapters: English and
    // French sound and subtitles as MP4 (mov_text; its chapters are a text track) and as MKV (SRT,
    // beside an attached font); two films of different sizes in one file; a MOV with a timecode track.
    test::write_file(*src_ / "en.srt", "1\n00:00:00,000 --> 00:00:00,800\nHello\n\n");
    test::write_file(*src_ / "fr.srt", "1\n00:00:00,000 --> 00:00:00,800\nBonjour\n\n");
    test::write_file(*src_ / "tags.txt",
                     ";FFMETADATA1\ntitle=Secret\ncomment=private\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\n"
                     "title=Opening\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Ending\n");
    test::write_file(*src_ / "font.ttf", "not really a font");
    for (const char* name : {"two tongues.mp4", "two tongues.mkv"}) {
      const bool mkv = fs::path(name).extension() == ".mkv";
      std::vector<std::string> args =
          words("-f lavfi -i testsrc=s=160x120:r=25:d=1 -f lavfi -i sine=f=440:d=1 -f lavfi -i sine=f=660:d=1");
      for (const char* input : {"en.srt", "fr.srt", "tags.txt"}) args.insert(args.end(), {"-i", *src_ / input});
      append(args, words("-map 0 -map 1 -map 2 -map 3 -map 4 -map_metadata 5 -map_chapters 5 -c:v libx264 -pix_fmt "
                         "yuv420p -c:a aac -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra -metadata:s:s:0 "
                         "language=eng -metadata:s:s:1 language=fra -metadata:s:a:0 title=Private"));
      args.insert(args.end(), {"-c:s", mkv ? "srt" : "mov_text"});
      if (mkv) {
        args.insert(args.end(),
                    {"-attach", *src_ / "font.ttf", "-metadata:s:t", "mimetype=application/x-truetype-font"});
      }
      args.push_back(*src_ / name);
      ASSERT_TRUE(test::run_ffmpeg(args));
    }
    std::vector<std::string> two_films = words(
        "-f lavfi -i testsrc=s=160x120:r=25:d=1 -f lavfi -i testsrc2=s=320x240:r=25:d=1 -f lavfi -i sine=d=1 "
        "-map 0 -map 1 -map 2 -c:v libx264 -pix_fmt yuv420p -c:a aac -metadata title=Secret");
    two_films.push_back(*src_ / "two films.mp4");
    ASSERT_TRUE(test::run_ffmpeg(two_films));
    test::ClipSpec timecode = test::clip(160, 120, 1.0);
    timecode.extra = {"-timecode", "01:00:00:00", "-metadata", "title=Secret"};
    ASSERT_TRUE(test::make_clip(*src_ / "timecode.mov", timecode));
    // An MP4 with no tracks at all: a file type box, an empty movie box and some free space.
    const auto box = [](std::string_view type, const std::string& body) {
      const std::uint32_t size = static_cast<std::uint32_t>(8 + body.size());
      std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                      static_cast<char>(size)};
      return out + std::string(type) + body;
    };
    test::write_file(*src_ / "no tracks.mp4", box("ftyp", std::string("isom\0\0\x02\0isomiso2mp41", 20)) +
                                                  box("moov", "") + box("free", std::string(41, '\0')));
  }
};

// Each job either fails in ffmpeg or ends with an output that holds nothing of what its format
// needs; the error says which, in words about the user's file.
TEST_F(MediaOutputsTest, OutputsWithoutWhatTheirFormatNeedsFail) {
  struct Case {
    const char* source;
    Format format;
    Action action;
    EngineError error;
  };
  const Case cases[] = {
      {"cut.gif", Format::Gif, act::Convert{Format::Mp4}, EngineError::unreadable("cut.gif")},
      {"silent.mp4", Format::Mp4, act::Convert{Format::Mp3}, EngineError::message("silent.mp4 has no sound")},
      {"silent.mp4", Format::Mp4, act::Convert{Format::M4a}, EngineError::message("silent.mp4 has no sound")},
      {"voice.mp4", Format::Mp4, act::Convert{Format::Gif}, EngineError::message("voice.mp4 has no video")},
      {"hollow.mp4", Format::Mp4, act::RemoveMetadata{}, EngineError::unreadable("hollow.mp4")},
      {"hollow.mp4", Format::Mp4, act::Convert{Format::Mov}, EngineError::unreadable("hollow.mp4")},
      {"hollow.mp4", Format::Mp4, act::Convert{Format::Mp3}, EngineError::unreadable("hollow.mp4")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " case " + std::to_string(n));
    const auto r = test::run_engine_on(tools_, source(c.source), c.format, c.action, out_ / ("o" + std::to_string(n++)),
                                       CancelFlag{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error) << r.error().display();
  }
}

// Through the entry, as the user sees it: the text, and nothing published or left behind.
TEST_F(MediaOutputsTest, TheEntryPublishesNothingAndSaysWhy) {
  struct Case {
    const char* source;
    Action action;
    const char* display;
  };
  const Case cases[] = {
      {"silent.mp4", act::Convert{Format::Mp3}, "silent.mp4 has no sound"},
      {"hollow.mp4", act::RemoveMetadata{}, "Can't read hollow.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TempDir folder;
    fs::copy_file(source(c.source), folder / c.source);
    const EngineEnv env{tools_, folder / "Downloads"};
    const auto r = convert_file(env, folder / c.source, c.action, CancelFlag{}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.display);
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{c.source});
  }
}

// An output too short to hold anything in its container is not kept, whatever the run that wrote
// it said: here an ffmpeg that reports frames and sound written, ends well and leaves too little.
TEST_F(MediaOutputsTest, AnOutputTooShortForItsContainerHoldsNothing) {
  struct Case {
    const char* source;
    Format target;
    const char* bytes;  // what the run leaves in the output (printf's escapes)
    const char* error;
  };
  const Case cases[] = {
      {"voice.mp4", Format::Mp3, "", "the output has no sound"},
      {"voice.mp4", Format::M4a, "\\0\\0\\0\\030ftypM4A \\0\\0\\0\\0M4A isommp42", "the output has no sound"},
      {"one frame.mp4", Format::Gif, "GIF89a", "the output has no video frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format_label(c.target));
    test::FakeTools fake;
    // Decoding runs go to the real ffmpeg; the job's run says it wrote a frame and sound.
    fake.install("ffmpeg", fmt::format(R"(case "$*" in *" -f null "*) exec /usr/bin/ffmpeg "$@";; esac
printf 'frame=5\nout_time_us=1000000\nprogress=end\n'
echo 'video:1kB audio:24kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 1%' >&2
printf '{}' > "$last")",
                                       c.bytes));
    const auto r = test::run_engine_on(fake.dirs(), source(c.source), Format::Mp4, act::Convert{c.target},
                                       out_ / "short", CancelFlag{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), EngineError::failed(c.error)) << r.error().display();
  }
}

// A file of sound that holds only its cover picture has no sound, whatever the action: a copy of
// the picture alone is no output. With a song beside the picture, the song goes along.
TEST_F(MediaOutputsTest, ACoverPictureIsNoSound) {
  const Action actions[] = {act::RemoveMetadata{}, act::Convert{Format::Mp3}, act::Convert{Format::Wav},
                            act::Compress{}};
  for (const Action& action : actions) {
    SCOPED_TRACE(action_title(action));
    TempDir folder;
    fs::copy_file(source("cover.m4a"), folder / "cover.m4a");
    const auto r =
        convert_file(EngineEnv{tools_, folder / "Downloads"}, folder / "cover.m4a", action, CancelFlag{}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "cover.m4a has no sound");
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"cover.m4a"});
  }
  const fs::path output = out_ / "stripped.m4a";
  const auto r =
      test::run_engine_on(tools_, source("covered song.m4a"), Format::M4a, act::RemoveMetadata{}, output, CancelFlag{});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(fact(test::ffprobe_facts(output), "audio.codec_name"), "aac");
}

// A file without any stream is one nothing can read, whatever the action asks of it.
TEST_F(MediaOutputsTest, AFileWithoutStreamsCannotBeRead) {
  const Action actions[] = {
      act::Convert{Format::Mp3}, act::Convert{Format::Gif},   act::Convert{Format::Webm},       act::Compress{},
      act::RemoveMetadata{},     act::CompressForSharing{40}, act::Crop{CropRect{0, 0, 16, 16}}};
  for (const Action& action : actions) {
    SCOPED_TRACE(action_title(action));
    TempDir folder;
    fs::copy_file(source("no tracks.mp4"), folder / "no tracks.mp4");
    const auto r =
        convert_file(EngineEnv{tools_, folder / "Downloads"}, folder / "no tracks.mp4", action, CancelFlag{}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Can't read no tracks.mp4");
    EXPECT_EQ(names_in(folder.path()), std::set<std::string>{"no tracks.mp4"});
  }
}

// A cover picture is not a video track: a file of nothing but one has neither video nor sound,
// and every conversion, Compress and Remove Metadata says so in the same words each time, never
// saving the picture turned into a one-frame video.
TEST_F(MediaOutputsTest, ACoverPictureAloneIsNeitherVideoNorSound) {
  enum class Outcome : std::uint8_t { CantRead, NoSound };
  struct Case {
    Action action;
    Outcome outcome;
  };
  const Case cases[] = {
      {act::Convert{Format::Mp4}, Outcome::CantRead},
      {act::Convert{Format::Mov}, Outcome::CantRead},
      {act::Convert{Format::Webm}, Outcome::CantRead},
      {act::Convert{Format::Gif}, Outcome::CantRead},
      {act::Convert{Format::Mp3}, Outcome::NoSound},
      {act::Convert{Format::M4a}, Outcome::NoSound},
      {act::Compress{}, Outcome::CantRead},
      {act::CompressForSharing{40}, Outcome::CantRead},  // a budget below the file's size, so it runs
      {act::Crop{CropRect{0, 0, 32, 32}}, Outcome::CantRead},
      {act::RemoveMetadata{}, Outcome::CantRead},
  };
  const auto in_table = [&](const Action& offered) {
    return std::ranges::any_of(cases, [&](const Case& c) {
      return c.action.index() == offered.index() && (!is_action<act::Convert>(offered) || c.action == offered);
    });
  };
  for (const char* name : {"cover only.mp4", "cover only.m4v", "cover only.mov"}) {
    const Format format = *format_from_path(name);
    // Every target and action the wheel offers such a file is in the table, but Transcribe (the
    // console service's) and Zip (which reads no media).
    for (const Format target : targets_for_format(format)) {
      EXPECT_TRUE(in_table(act::Convert{target})) << name << " to " << format_label(target);
    }
    for (const Action& offered : actions_for_format(format)) {
      if (is_action<act::Transcribe>(offered) || is_action<act::Zip>(offered)) continue;
      EXPECT_TRUE(in_table(offered)) << name << ": " << action_title(offered);
    }
    for (const Case& c : cases) {
      if (c.action == Action{act::Convert{format}}) continue;  // not offered
      SCOPED_TRACE(std::string(name) + ": " + action_title(c.action));
      TempDir folder;
      fs::copy_file(source(name), folder / name);
      const auto r = convert_file(EngineEnv{tools_, folder / "Downloads"}, folder / name, c.action, CancelFlag{}, {});
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), c.outcome == Outcome::NoSound ? std::string(name) + " has no sound"
                                                                   : "Can't read " + std::string(name));
      EXPECT_EQ(names_in(folder.path()), std::set<std::string>{name});
    }
  }
}

// One job of run_every_offered: what it was asked, where it wrote, and how it ended.
struct OfferedJob {
  Action action;
  fs::path output;
  EngineResult result;
};

constexpr std::uint32_t kCropWidth = 80;

// Runs every target and action the wheel offers the file, Transcribe (the console service's) and
// Zip (which reads no media) aside, each into an output of its own; a crop takes the top left
// 80×60. Whatever the outcome, no job's progress goes back, and a job that succeeds ends at 1.0 (a
// shared video whose first pass fits ends at 0.9, the entry reporting the rest).
std::vector<OfferedJob> run_every_offered(const ToolDirs& tools, const fs::path& file, const fs::path& out) {
  const std::string name = file.filename().string();
  const Format format = *format_from_path(name);
  std::vector<Action> offered;
  for (const Format target : targets_for_format(format)) offered.emplace_back(act::Convert{target});
  for (const Action& action : actions_for_format(format)) {
    if (is_action<act::Transcribe>(action) || is_action<act::Zip>(action)) continue;
    offered.push_back(is_action<act::Crop>(action) ? Action{act::Crop{CropRect{0, 0, kCropWidth, 60}}} : action);
  }
  std::vector<OfferedJob> jobs;
  for (const Action& action : offered) {
    SCOPED_TRACE(name + ": " + action_title(action));
    const fs::path output = out / (name + " output " + std::to_string(jobs.size()));
    test::ProgressLog progress;
    EngineResult r = test::run_engine_on(tools, file, format, action, output, CancelFlag{}, progress.fn());
    EXPECT_TRUE(std::ranges::is_sorted(progress.values)) << ::testing::PrintToString(progress.values);
    if (r) {
      const bool first_pass = is_action<act::CompressForSharing>(action) && format_kind(format) == FormatKind::Video;
      EXPECT_FALSE(progress.values.empty());
      if (!progress.values.empty()) {
        EXPECT_EQ(progress.values.back(), first_pass ? 0.9 : 1.0);
      }
    }
    jobs.push_back({action, output, std::move(r)});
  }
  return jobs;
}

bool to_sound(const Action& action) {
  return action == Action{act::Convert{Format::Mp3}} || action == Action{act::Convert{Format::M4a}};
}

// What a file is once its cover pictures are set aside.
enum class Holds : std::uint8_t { Film, Sound };

// Every target and action offered for a file whose pictures are a film, covers or both, each
// output's streams counted by ffprobe: a film converts as the film with its sound, and sound with
// a cover gives what the same sound alone gives (no GIF: it has no video). No cover is ever turned
// into a video track, and only sound made into a format that holds a cover (MP3, M4A) keeps the
// source's, as a cover.
void expect_covers_set_aside(const ToolDirs& tools, const fs::path& file, Holds holds, const fs::path& out) {
  const std::string name = file.filename().string();
  const bool has_cover = std::ranges::any_of(probe_streams(file).streams, &ProbedStream::cover);
  const auto films = [](const ProbedFile& probed) {
    return std::ranges::count_if(probed.streams, [](const ProbedStream& s) { return s.type == "video" && !s.cover; });
  };
  for (const OfferedJob& job : run_every_offered(tools, file, out)) {
    SCOPED_TRACE(name + ": " + action_title(job.action));
    const bool to_gif = job.action == Action{act::Convert{Format::Gif}};
    if (holds == Holds::Sound && to_gif) {
      ASSERT_FALSE(job.result.has_value());
      EXPECT_EQ(job.result.error().display(), name + " has no video");
      continue;
    }
    ASSERT_TRUE(job.result.has_value()) << job.result.error().display();
    const ProbedFile probed = probe_streams(job.output);
    EXPECT_EQ(std::ranges::count_if(probed.streams, &ProbedStream::cover), has_cover && to_sound(job.action) ? 1 : 0);
    if (holds == Holds::Film && !to_sound(job.action)) {
      ASSERT_EQ(films(probed), 1);
      const auto video = std::ranges::find(probed.streams, "video", &ProbedStream::type);
      EXPECT_EQ(video->width, is_action<act::Crop>(job.action) ? static_cast<int>(kCropWidth) : 160);
      EXPECT_GE(video->frames, 10);  // a second of film (12 a second in a GIF), not a picture
    } else {
      EXPECT_EQ(films(probed), 0);
    }
    EXPECT_EQ(probed.count("audio"), to_gif ? 0u : 1u);
    EXPECT_NEAR(probed.duration, 1.0, 0.2);
  }
}

// A film converts as the film wherever its cover is listed (first here, as some writers place
// the box that holds it), whatever its tags read, and when every frame of it is a JPEG picture.
TEST_F(MediaOutputsTest, AFilmConvertsAsTheFilmBesideItsCover) {
  for (const char* name :
       {"cover first.mp4", "cover first.mov", "covered film.mp4", "mjpeg.avi", "mjpeg.mov", "tagged.mkv"}) {
    expect_covers_set_aside(tools_, source(name), Holds::Film, out_.path());
  }
}

// Sound with a cover in a video container is sound, as the same sound without one.
TEST_F(MediaOutputsTest, SoundWithACoverConvertsAsSound) {
  for (const char* name :
       {"covered song.mp4", "covered song.m4v", "covered song.mkv", "covered song.mov", "voice.mp4"}) {
    expect_covers_set_aside(tools_, source(name), Holds::Sound, out_.path());
  }
}

// The tag values of a file (its own, its streams' and its chapters') and how many chapters it has.
struct FileTags {
  std::set<std::string> values;
  std::size_t chapters = 0;
};

FileTags probe_tags(const fs::path& file) {
  const auto r = test::run_command({"ffprobe", "-v", "error", "-show_chapters", "-show_entries",
                                    "format_tags:stream_tags", "-of", "json", file.string()});
  FileTags tags;
  const auto json = nlohmann::json::parse(r.out, nullptr, false);
  if (r.status != 0 || !json.is_object()) return tags;
  const auto add = [&](const nlohmann::json& owner) {
    if (!owner.contains("tags")) return;
    for (const auto& value : owner["tags"]) {
      if (value.is_string()) tags.values.insert(value.get<std::string>());
    }
  };
  add(json.value("format", nlohmann::json::object()));
  for (const auto& stream : json.value("streams", nlohmann::json::array())) add(stream);
  const auto chapters = json.value("chapters", nlohmann::json::array());
  for (const auto& chapter : chapters) add(chapter);
  tags.chapters = chapters.size();
  return tags;
}

// What the sources' tags and chapters say, none of which Remove Metadata may leave.
const std::set<std::string> kSourceTags = {"Secret", "private", "Private", "Opening", "Ending"};

// Films of several tracks, with kinds of stream beside them that not every container can take (a
// chapter text track, an attached font, a timecode track): every offered job succeeds. Remove
// Metadata keeps every video, sound and subtitle track and none of the source's tags or chapters;
// the other jobs give one film with its sound.
TEST_F(MediaOutputsTest, EveryTrackOfAFilmIsKeptWithoutItsTags) {
  for (const char* name : {"two tongues.mp4", "two tongues.mkv", "two films.mp4", "timecode.mov"}) {
    const ProbedFile in = probe_streams(source(name));
    ASSERT_FALSE(probe_tags(source(name)).values.empty());
    for (const OfferedJob& job : run_every_offered(tools_, source(name), out_.path())) {
      SCOPED_TRACE(std::string(name) + ": " + action_title(job.action));
      ASSERT_TRUE(job.result.has_value()) << job.result.error().display();
      const ProbedFile out = probe_streams(job.output);
      if (is_action<act::RemoveMetadata>(job.action)) {
        for (const char* type : {"video", "audio", "subtitle"}) EXPECT_EQ(out.count(type), in.count(type)) << type;
        EXPECT_EQ(out.streams.size(), out.count("video") + out.count("audio") + out.count("subtitle"));
        const FileTags tags = probe_tags(job.output);
        EXPECT_EQ(tags.chapters, 0u);
        for (const std::string& value : tags.values) EXPECT_FALSE(kSourceTags.contains(value)) << value;
        continue;
      }
      const bool to_gif = job.action == Action{act::Convert{Format::Gif}};
      EXPECT_EQ(out.count("video"), to_sound(job.action) ? 0u : 1u);
      if (out.count("video") == 1) {
        const auto video = std::ranges::find(out.streams, "video", &ProbedStream::type);
        EXPECT_GE(video->frames, 10);
        if (is_action<act::Crop>(job.action)) {
          EXPECT_EQ(video->width, static_cast<int>(kCropWidth));
        }
      }
      EXPECT_EQ(out.count("audio"), to_gif ? 0u : 1u);
    }
  }
}

// An audio file's artwork stays through Remove Metadata where its container holds pictures; its
// tags do not.
TEST_F(MediaOutputsTest, RemoveMetadataKeepsAnAudioFilesArtwork) {
  for (const char* name : {"song.mp3", "song.m4a", "song.flac"}) {
    SCOPED_TRACE(name);
    const fs::path song = out_ / name;
    const std::string cover = source("cover.jpg").string();
    test::ClipSpec spec = test::sound(1.0);
    spec.extra = {"-i",           cover,       "-map",        "0", "-map", "1", "-c:v", "copy", "-disposition:v",
                  "attached_pic", "-metadata", "title=Secret"};
    ASSERT_TRUE(test::make_clip(song, spec));
    const fs::path output = out_ / (std::string("stripped ") + name);
    const auto r =
        test::run_engine_on(tools_, song, *format_from_path(name), act::RemoveMetadata{}, output, CancelFlag{});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    const ProbedFile out = probe_streams(output);
    EXPECT_EQ(out.count("audio"), 1u);
    EXPECT_EQ(std::ranges::count_if(out.streams, [](const ProbedStream& s) { return s.cover; }), 1);
    EXPECT_FALSE(probe_tags(output).values.contains("Secret"));
  }
}

// The kinds of stream a file holds come from its structure, with ffprobe and, without it, from
// what ffmpeg can take: a tag that reads like a cover's log line changes nothing.
TEST_F(MediaOutputsTest, StreamKindsComeFromTheFilesStructure) {
  struct Case {
    const char* name;
    bool video;
    bool cover;  // told without ffprobe only where there is no other video
    bool audio;
    const char* container = "mov,mp4,m4a,3gp,3g2,mj2";  // told with ffprobe only
  };
  const Case cases[] = {
      {"tagged.mkv", true, false, true, "matroska,webm"},
      {"cover first.mp4", true, true, true},
      {"covered song.mkv", false, true, true, "matroska,webm"},
      {"covered song.mp4", false, true, true},
      {"cover only.mp4", false, true, false},
      {"voice.mp4", false, false, true},
      {"no tracks.mp4", false, false, false},
  };
  const test::LoggedTools ffmpeg_only(out_ / "no ffprobe");
  for (const bool with_ffprobe : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_ffprobe ? " with ffprobe" : " without ffprobe"));
      const auto kinds =
          probe_stream_kinds(with_ffprobe ? tools_ : ffmpeg_only.tools(), source(c.name).string(), -1, CancelFlag{});
      ASSERT_TRUE(kinds.has_value());
      EXPECT_EQ(kinds->video, c.video);
      EXPECT_EQ(kinds->cover, c.cover && (with_ffprobe || !c.video));
      EXPECT_EQ(kinds->audio, c.audio);
      EXPECT_FALSE(kinds->other);
      EXPECT_EQ(kinds->container, with_ffprobe ? c.container : "");
    }
  }
}

// An MP4 of speech stays an MP4 of speech: its outputs in video containers hold its sound alone.
TEST_F(MediaOutputsTest, SoundInAVideoContainerStaysSound) {
  const Action actions[] = {act::Convert{Format::Mov}, act::Convert{Format::Mkv}, act::Compress{},
                            act::RemoveMetadata{}};
  int n = 0;
  for (const Action& action : actions) {
    SCOPED_TRACE(n);
    const fs::path output = out_ / ("voice" + std::to_string(n++));
    const auto r = test::run_engine_on(tools_, source("voice.mp4"), Format::Mp4, action, output, CancelFlag{});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    const auto facts = test::ffprobe_facts(output);
    EXPECT_EQ(fact(facts, "audio.codec_name"), "aac");
    EXPECT_EQ(fact(facts, "video.codec_name"), "-");
  }
}

// A clip shorter than one GIF frame still gives its one picture.
TEST_F(MediaOutputsTest, AOneFrameClipMakesAOneFrameGif) {
  const fs::path output = out_ / "one frame.gif";
  const auto r = test::run_engine_on(tools_, source("one frame.mp4"), Format::Mp4, act::Convert{Format::Gif}, output,
                                     CancelFlag{});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const auto facts = test::ffprobe_facts(output);
  EXPECT_EQ(fact(facts, "video.codec_name"), "gif");
  EXPECT_EQ(fact(facts, "video.width"), "160");
}

// The run that wrote an output says what it wrote. A job whose run shows what its output needs
// costs that run alone; sound alone in a video container costs one look at the source's streams,
// with a cover picture or without; a film is one run, whatever pictures lie beside it. Remove
// Metadata looks at the source's streams first, to keep each one's language and marks, and needs
// no other look; a JPEG cover it keeps costs one more short run that copies the picture out.
TEST_F(MediaOutputsTest, AJobCostsItsRunAndAtMostOneLookAtItsSource) {
  using Tools = std::vector<std::string>;
  const Tools run = {"ffmpeg"};
  const Tools run_and_probe = {"ffmpeg", "ffprobe"};
  const Tools look_and_run = {"ffprobe", "ffmpeg"};
  const Tools look_and_runs = {"ffprobe", "ffmpeg", "ffmpeg"};
  struct Case {
    const char* source;
    Action action;
    Tools tools;
    Format format = Format::Mp4;
  };
  const Case cases[] = {
      {"voice.mp4", act::Convert{Format::Mp3}, run},                    // sound written
      {"one frame.mp4", act::Convert{Format::Gif}, run},                // a frame written
      {"silent.mp4", act::RemoveMetadata{}, look_and_run},              // frames copied
      {"voice.mp4", act::Convert{Format::Mkv}, run_and_probe},          // sound alone in a video container
      {"voice.mp4", act::Convert{Format::Mov}, run_and_probe},          //
      {"covered song.mp4", act::Convert{Format::Webm}, run_and_probe},  // the same with a cover
      {"covered song.mkv", act::Convert{Format::Mov}, run_and_probe, Format::Mkv},
      {"covered song.m4v", act::RemoveMetadata{}, look_and_run, Format::M4v},   // the look tells sound alone
      {"covered song.m4a", act::RemoveMetadata{}, look_and_runs, Format::M4a},  // its cover copied out, cleaned
      {"covered film.mp4", act::Convert{Format::Webm}, run},                    // the film's frames, not the cover's
      {"covered film.mp4", act::RemoveMetadata{}, look_and_run},                // the film copied, its cover left
      {"cover first.mp4", act::Convert{Format::Gif}, run},                    // the film's frames, though listed second
      {"tagged.mkv", act::Convert{Format::Mp4}, run},                         // frames, whatever the tags read
      {"two tongues.mkv", act::RemoveMetadata{}, look_and_run, Format::Mkv},  // every track copied
  };
  test::LoggedTools logged(out_ / "tools");
  logged.wrap("ffprobe");
  const auto programs = [&] {
    Tools called;
    for (const std::string& call : logged.calls()) called.push_back(call.substr(0, call.find(' ')));
    return called;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + (" case " + std::to_string(n)));
    logged.clear_log();
    const auto r = test::run_engine_on(logged.tools(), source(c.source), c.format, c.action,
                                       out_ / ("d" + std::to_string(n++)), CancelFlag{});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(programs(), c.tools);
  }
  // Without ffprobe, sound alone is told by decoding the output and the source.
  const test::LoggedTools ffmpeg_only(out_ / "ffmpeg only");
  const auto r = test::run_engine_on(ffmpeg_only.tools(), source("voice.mp4"), Format::Mp4, act::Convert{Format::Mov},
                                     out_ / "decoded", CancelFlag{});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_TRUE(std::ranges::any_of(ffmpeg_only.calls(), [](const std::string& call) {
    return call.find(" -f null ") != std::string::npos && call.find(" -frames:") != std::string::npos;
  }));
}

TEST_F(MediaOutputsTest, ACheckedOutputThatHoldsItsStreamsIsKept) {
  ASSERT_TRUE(test::make_clip(out_ / "clip.mp4", test::clip(160, 120, 1.0)));
  const auto r = test::run_engine_on(tools_, out_ / "clip.mp4", Format::Mp4, act::Convert{Format::Gif},
                                     out_ / "clip.gif", CancelFlag{});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const auto ffmpeg = find_tool(tools_, "ffmpeg");
  ASSERT_TRUE(ffmpeg.has_value());
  struct Case {
    fs::path file;
    MediaNeed need;
    StreamContent content;
    const char* container;
  };
  const char* mp4 = "mov,mp4,m4a,3gp,3g2,mj2";
  const Case cases[] = {
      {out_ / "clip.gif", MediaNeed::Video, StreamContent::Present, "gif"},
      {out_ / "clip.mp4", MediaNeed::Audio, StreamContent::Present, mp4},
      {source("silent.mp4"), MediaNeed::Audio, StreamContent::Missing, mp4},
      {source("voice.mp4"), MediaNeed::Video, StreamContent::Missing, mp4},
      {source("hollow.mp4"), MediaNeed::Video, StreamContent::Empty, mp4},
      // A cover picture alone is no video, and no sound either.
      {source("cover only.mp4"), MediaNeed::Video, StreamContent::Empty, mp4},
      {source("cover only.mp4"), MediaNeed::Audio, StreamContent::Missing, mp4},
      {source("covered song.m4a"), MediaNeed::Video, StreamContent::Missing, mp4},
      {source("covered song.mkv"), MediaNeed::Video, StreamContent::Missing, "matroska,webm"},
      {source("covered film.mp4"), MediaNeed::Video, StreamContent::Present, mp4},
      {source("cover first.mp4"), MediaNeed::Video, StreamContent::Present, mp4},
      {source("tagged.mkv"), MediaNeed::Video, StreamContent::Present, "matroska,webm"},
      {source("cut.gif"), MediaNeed::Video, StreamContent::Empty, "gif"},
      {out_ / "missing.mp4", MediaNeed::Video, StreamContent::Empty, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + " need " + std::to_string(static_cast<int>(c.need)));
    const auto found = first_frame(tools_, *ffmpeg, c.file, c.need, CancelFlag{});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->content, c.content);
    EXPECT_EQ(found->container, c.container);
  }
  EXPECT_EQ(media_need(Format::Gif), MediaNeed::Video);
  EXPECT_EQ(media_need(Format::Webm), MediaNeed::Video);
  EXPECT_EQ(media_need(Format::Aac), MediaNeed::Audio);
  EXPECT_TRUE(container_matches(Format::M4a, mp4));
  EXPECT_TRUE(container_matches(Format::Webm, "matroska,webm"));
  EXPECT_TRUE(container_matches(Format::Opus, "ogg"));
  EXPECT_TRUE(container_matches(Format::Aac, ""));
  EXPECT_FALSE(container_matches(Format::Aac, "mp3"));
  EXPECT_FALSE(container_matches(Format::Mp3, "png_pipe"));
}

// A file whose contents are not what its extension says is "Can't read", whether ffmpeg refuses
// it outright, fails to put its streams into the extension's container, or finds no sound in a
// sound file; a video file without sound is a different matter.
TEST_F(MediaOutputsTest, ContentsThatAreNotWhatTheExtensionSaysAreUnreadable) {
  ASSERT_TRUE(test::make_clip(out_ / "song.mp3", test::sound(1.0)));
  ASSERT_TRUE(test::make_clip(out_ / "film.mp4", test::clip(160, 120, 1.0)));
  ASSERT_EQ(test::run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=16x16", "-frames:v", "1",
                               (out_ / "picture.png").string()})
                .status,
            0);
  struct Case {
    const char* content;
    const char* name;
    Format format;
    Action action;
  };
  const Case cases[] = {
      {"song.mp3", "song.aac", Format::Aac, act::RemoveMetadata{}},
      {"song.mp3", "song.flac", Format::Flac, act::RemoveMetadata{}},
      {"film.mp4", "film.mp3", Format::Mp3, act::RemoveMetadata{}},
      {"picture.png", "picture.mp3", Format::Mp3, act::Convert{Format::Ogg}},
      {"picture.png", "picture.wav", Format::Wav, act::Compress{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = out_ / "mislabelled" / c.name;
    fs::create_directories(file.parent_path());
    fs::copy_file(out_ / c.content, file, fs::copy_options::overwrite_existing);
    const auto r = test::run_engine_on(tools_, file, c.format, c.action, out_ / "o", CancelFlag{});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), std::string("Can't read ") + c.name);
  }
}

// Remove Metadata copies the streams into the container the file's extension names: raw AAC stays
// ADTS, Opus stays in Ogg.
TEST_F(MediaOutputsTest, RemoveMetadataKeepsEachAudioExtensionsContainer) {
  struct Case {
    const char* name;
    Format format;
    std::vector<std::string> make;  // encoder options for the source
    const char* container;          // ffprobe's format name (the MP4 family by its brand)
    const char* codec;
  };
  const Case cases[] = {
      {"tone.aac", Format::Aac, {"-c:a", "aac", "-f", "adts"}, "aac", "aac"},
      {"tone.m4a", Format::M4a, {"-c:a", "aac"}, "M4A ", "aac"},
      {"tone.mp3", Format::Mp3, {"-c:a", "libmp3lame"}, "mp3", "mp3"},
      {"tone.wav", Format::Wav, {}, "wav", "pcm_s16le"},
      {"tone.flac", Format::Flac, {}, "flac", "flac"},
      {"tone.ogg", Format::Ogg, {"-c:a", "libvorbis"}, "ogg", "vorbis"},
      {"tone.opus", Format::Opus, {"-c:a", "libopus"}, "ogg", "opus"},
      {"tone.aiff", Format::Aiff, {}, "aiff", "pcm_s16be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ClipSpec spec = test::sound(1.0);
    spec.extra = c.make;
    spec.extra.insert(spec.extra.end(), {"-metadata", "title=Song"});
    ASSERT_TRUE(test::make_clip(out_ / c.name, spec));
    const fs::path output = out_ / (std::string("stripped-") + c.name);
    const auto r = test::run_engine_on(tools_, out_ / c.name, c.format, act::RemoveMetadata{}, output, CancelFlag{});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    const auto facts = test::ffprobe_facts(output);
    const bool mp4_family = fact(facts, "format.format_name") == "mov,mp4,m4a,3gp,3g2,mj2";
    EXPECT_EQ(mp4_family ? fact(facts, "tag.major_brand") : fact(facts, "format.format_name"), c.container);
    EXPECT_EQ(fact(facts, "audio.codec_name"), c.codec);
    EXPECT_EQ(fact(facts, "tag.title"), "-");
  }
}

// Layouts the target's encoder cannot hold become stereo; layouts it can hold are left alone.
TEST_F(MediaOutputsTest, SurroundTheEncoderRefusesIsMixedDownToStereo) {
  test::ClipSpec side = test::clip(160, 120, 1.0);
  side.extra = {"-af", "aformat=channel_layouts=5.1(side)", "-c:a", "ac3"};
  ASSERT_TRUE(test::make_clip(out_ / "film.mkv", side));
  test::ClipSpec back = test::sound(1.0);
  back.extra = {"-af", "aformat=channel_layouts=5.1"};
  ASSERT_TRUE(test::make_clip(out_ / "surround.wav", back));
  test::write_unlabelled_wav(out_ / "ten.wav", 10, 1.0);
  test::ClipSpec dome = test::sound(1.0);
  dome.extra = {"-af", "aformat=channel_layouts=22.2"};
  ASSERT_TRUE(test::make_clip(out_ / "dome.wav", dome));
  struct Case {
    const char* source;
    Format format;
    Action action;
    const char* codec;
    const char* channels;
  };
  const Case cases[] = {
      {"film.mkv", Format::Mkv, act::Convert{Format::Webm}, "opus", "2"},  // Opus refuses 5.1(side)
      {"ten.wav", Format::Wav, act::Convert{Format::M4a}, "aac", "2"},     // AAC: ten unnamed channels
      {"ten.wav", Format::Wav, act::Compress{}, "aac", "2"},
      {"ten.wav", Format::Wav, act::Convert{Format::Flac}, "flac", "2"},     // FLAC stops at eight
      {"ten.wav", Format::Wav, act::Convert{Format::Mp3}, "mp3", "2"},       // no names to mix by
      {"dome.wav", Format::Wav, act::Convert{Format::M4a}, "aac", "2"},      // AAC: 22.2
      {"surround.wav", Format::Wav, act::Convert{Format::M4a}, "aac", "6"},  // AAC holds 5.1 as it is
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " case " + std::to_string(n));
    const fs::path output = out_ / ("mixed" + std::to_string(n++));
    const auto r = test::run_engine_on(tools_, out_ / c.source, c.format, c.action, output, CancelFlag{});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    const auto facts = test::ffprobe_facts(output);
    EXPECT_EQ(fact(facts, "audio.codec_name"), c.codec);
    EXPECT_EQ(fact(facts, "audio.channels"), c.channels);
  }
}

}  // namespace
}  // namespace kov::engines
