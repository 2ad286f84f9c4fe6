/*
 * Tests the media actions by running real or fake ffmpeg and ffprobe and checking the result.
 * MediaActionsTest makes its source clips once. Each job goes through test::run_engine_on with an
 * action and an output path. ffprobe then checks the container, codecs, frame size and duration,
 * and ProgressLog checks the progress reports. Fake tool scripts let the tests check refused
 * actions, the two-pass budget logic and cancellation without real encodes. even_crop_rect,
 * second_pass_video_kbps and scale_two_pass_progress are checked directly against worked numbers.
 */
#include "actions/media_actions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <thread>

#include "engine_run.hpp"
#include "fake_tools.hpp"
#include "image_test_support.hpp"
#include "media_fixtures.hpp"
#include "media_suite.hpp"
#include "progress_log.hpp"
#include "runners/ffmpeg_runner.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::FakeTools;
using test::ProgressLog;
using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reports that never go back and end at `last`. Whether a report comes before the end depends on
// ffmpeg's log reaching its reader before its first progress line; for jobs of a few milliseconds,
// on a busy machine, it may not (the runner's tests check that progress moves on a longer job).
void expect_progress_ends_at(const std::vector<double>& values, double last) {
  // An ASSERT here returns only from this helper, so back() is never read from an empty vector;
  // the calling test goes on with a failure recorded.
  ASSERT_FALSE(values.empty());
  EXPECT_DOUBLE_EQ(values.back(), last);
  // is_sorted allows equal neighbours, so repeated reports pass and only a step backwards fails.
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_GE(values.front(), 0.0);
}

// Source clips made once per test program; every job writes into its own folder.
class MediaActionsTest : public test::MediaSuite<MediaActionsTest> {
 protected:
  // Runs once before every test of the suite; the clips it makes are shared, which is why each
  // test writes only to out_ and never to src_.
  static void SetUpTestSuite() {
    ScopedEnv software("KOV_SOFTWARE_ENCODE", "1");
    src_ = new TempDir;
    // The title tag lets VideoSources show that RemoveMetadata drops it from the output while the
    // source keeps "Holiday".
    test::ClipSpec titled = test::clip(160, 120, 1.5);
    titled.extra = {"-metadata", "title=Holiday"};
    ASSERT_TRUE(test::make_clip(*src_ / "clip.mp4", titled));
    ASSERT_TRUE(test::make_clip(*src_ / "clip.mov", test::clip(160, 120, 1.5)));
    // 161 by 121 is odd in both directions, which OddFrameSizesBecomeEven relies on to see the
    // padding to 162 by 122.
    ASSERT_TRUE(test::make_clip(*src_ / "odd.avi", test::clip(161, 121, 1.0, false)));
    ASSERT_TRUE(test::make_clip(*src_ / "odd.gif", test::clip(161, 121, 1.0, false)));
    ASSERT_TRUE(test::make_clip(*src_ / "tone.wav", test::sound(1.5)));
    test::ClipSpec song = test::sound(1.5);
    song.extra = {"-metadata", "title=Song"};
    ASSERT_TRUE(test::make_clip(*src_ / "tone.mp3", song));
    // Comes last, once clip.mp4 exists, since it is handed that path; the broken sources read by
    // BrokenInputsAreUnreadableWhateverTheAction are made nowhere else in these tests.
    test::write_broken_media(*src_ / "clip.mp4");
  }
};

// What ffprobe must find in an output; empty fields are not checked, "-" means absent.
struct Expect {
  // width and height default to empty, so audio cases give three fields and frame size goes
  // unchecked.
  Expect(std::string b, std::string v, std::string a, std::string w = "", std::string h = "")
      : brand(std::move(b)), video(std::move(v)), audio(std::move(a)), width(std::move(w)), height(std::move(h)) {}
  std::string brand;  // the MP4 family's major brand, or the format name for the others
  std::string video;
  std::string audio;
  std::string width;
  std::string height;
};

// Each key ffprobe did not report reads as "-", so an Expect field of "-" passes exactly when that
// stream is absent.
void expect_facts(const fs::path& file, const Expect& e, double duration) {
  const auto facts = test::ffprobe_facts(file);
  ASSERT_FALSE(facts.empty()) << "ffprobe cannot read " << file;
  const auto fact = [&](const std::string& key) {
    const auto it = facts.find(key);
    return it == facts.end() ? std::string("-") : it->second;
  };
  // ffmpeg copies global tags such as major_brand into other containers; only the MP4 family's is its own.
  const bool mp4_family = fact("format.format_name") == "mov,mp4,m4a,3gp,3g2,mj2";
  // For example, MP4 gives "isom", MOV "qt  " and M4A "M4A ", while WebM gives the format name
  // "matroska,webm".
  const std::string brand = mp4_family ? fact("tag.major_brand") : fact("format.format_name");
  EXPECT_EQ(brand, e.brand);
  EXPECT_EQ(fact("video.codec_name"), e.video);
  EXPECT_EQ(fact("audio.codec_name"), e.audio);
  if (!e.width.empty()) {
    EXPECT_EQ(fact("video.width"), e.width);
  }
  if (!e.height.empty()) {
    EXPECT_EQ(fact("video.height"), e.height);
  }
  // A missing duration reads as "-", and std::stod then throws, which fails the test; otherwise
  // the duration may differ by up to 0.25 s.
  EXPECT_NEAR(std::stod(fact("format.duration")), duration, 0.25);
}

// One job: a source name inside the shared sources folder, its format, the action, what ffprobe
// must find and the duration in seconds.
struct ActionCase {
  const char* source;
  Format format;
  Action action;
  Expect expect;
  double duration;
};

// Runs each job into a fresh output and checks what ffprobe finds, the progress, and that
// Remove Metadata dropped the title.
void run_action_cases(const ToolDirs& tools, const fs::path& sources, const fs::path& out,
                      std::span<const ActionCase> cases) {
  // n both labels the trace and names the output (out0, out1, ...), so a failure message points at
  // the matching file.
  int n = 0;
  for (const ActionCase& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " case " + std::to_string(n));
    const fs::path output = out / ("out" + std::to_string(n++));
    ProgressLog progress;
    const auto r =
        test::run_engine_on(tools, sources / c.source, c.format, c.action, output, CancelFlag{}, progress.fn());
    // A failed job stops the remaining cases of this call, since its output would not exist for
    // the checks below.
    ASSERT_TRUE(r.has_value()) << r.error().display();
    expect_facts(output, c.expect, c.duration);
    // These jobs are single runs, so the last report is the full 1.0.
    expect_progress_ends_at(progress.values, 1.0);
    if (is_action<act::RemoveMetadata>(c.action)) {
      EXPECT_EQ(test::ffprobe_facts(output).count("tag.title"), 0u);
    }
  }
}

TEST_F(MediaActionsTest, VideoSources) {
  // The MP3 and M4A targets give only three fields, since their outputs carry no picture whose
  // size could be checked.
  const ActionCase cases[] = {
      {"clip.mov", Format::Mov, act::Convert{Format::Mp4}, {"isom", "h264", "aac", "160", "120"}, 1.5},
      {"clip.mp4", Format::Mp4, act::Convert{Format::Mov}, {"qt  ", "h264", "aac", "160", "120"}, 1.5},
      {"clip.mp4", Format::Mp4, act::Convert{Format::Webm}, {"matroska,webm", "vp9", "opus", "160", "120"}, 1.5},
      {"clip.mp4", Format::Mp4, act::Convert{Format::Gif}, {"gif", "gif", "-", "160", "120"}, 1.5},
      {"clip.mp4", Format::Mp4, act::Convert{Format::Mp3}, {"mp3", "-", "mp3"}, 1.5},
      {"clip.mp4", Format::Mp4, act::Convert{Format::M4a}, {"M4A ", "-", "aac"}, 1.5},
      {"clip.mov", Format::Mov, act::Compress{}, {"isom", "h264", "aac", "160", "120"}, 1.5},
      {"clip.mp4", Format::Mp4, act::RemoveMetadata{}, {"isom", "h264", "aac", "160", "120"}, 1.5},
  };
  run_action_cases(tools_, src_->path(), out_.path(), cases);
  // Checked after every case has run, so no job, RemoveMetadata included, changed the shared
  // source. at() throws if the tag is gone.
  EXPECT_EQ(test::ffprobe_facts(source("clip.mp4")).at("tag.title"), "Holiday") << "the source is untouched";
}

TEST_F(MediaActionsTest, AudioSources) {
  // Compress keeps an MP3 as MP3 but turns a WAV into AAC in M4A.
  const ActionCase cases[] = {
      {"tone.wav", Format::Wav, act::Convert{Format::Mp3}, {"mp3", "-", "mp3"}, 1.5},
      {"tone.wav", Format::Wav, act::Convert{Format::Ogg}, {"ogg", "-", "vorbis"}, 1.5},
      {"tone.wav", Format::Wav, act::Convert{Format::Flac}, {"flac", "-", "flac"}, 1.5},
      {"tone.wav", Format::Wav, act::Convert{Format::Aiff}, {"aiff", "-", "pcm_s16be"}, 1.5},
      {"tone.mp3", Format::Mp3, act::Convert{Format::Wav}, {"wav", "-", "pcm_s16le"}, 1.5},
      {"tone.wav", Format::Wav, act::Compress{}, {"M4A ", "-", "aac"}, 1.5},
      {"tone.mp3", Format::Mp3, act::Compress{}, {"mp3", "-", "mp3"}, 1.5},
      {"tone.mp3", Format::Mp3, act::RemoveMetadata{}, {"mp3", "-", "mp3"}, 1.5},
  };
  run_action_cases(tools_, src_->path(), out_.path(), cases);
}

// H.264 holds only even frame sizes in 4:2:0: an odd source gets one black column and row.
TEST_F(MediaActionsTest, OddFrameSizesBecomeEven) {
  // The Compress case leaves the height empty, so only the width of 162 is checked.
  const ActionCase cases[] = {
      {"odd.gif", Format::Gif, act::Convert{Format::Mp4}, {"isom", "h264", "-", "162", "122"}, 1.0},
      {"odd.avi", Format::Avi, act::Convert{Format::Mov}, {"qt  ", "h264", "-", "162", "122"}, 1.0},
      {"odd.avi", Format::Avi, act::Compress{}, {"isom", "h264", "-", "162", ""}, 1.0},
  };
  run_action_cases(tools_, src_->path(), out_.path(), cases);
}

// The fake ffmpeg would succeed if it ran, so an error here can only come from the refusal itself.
TEST_F(MediaActionsTest, ActionsOutsideTheListAreRefusedWithoutRunningAnything) {
  FakeTools fake;
  fake.install("ffmpeg", "exit 0");
  const Action refused[] = {act::Crop{}, act::Zip{}, act::SplitPdf{}, act::AddBackground{}};
  for (const Action& action : refused) {
    // The source path need not exist: refusal comes before any file is read.
    const auto r = test::run_engine_on(fake.dirs(), "/videos/clip.mp4", Format::Mp4, action, out_ / "o", {}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), unsupported_error(action, "clip.mp4"));
  }
  // The message names only the file, not its folder.
  EXPECT_EQ(test::run_engine_on(fake.dirs(), "/videos/clip.mp4", Format::Mp4, act::Crop{}, out_ / "o", {}, {})
                .error()
                .display(),
            "Crop isn't supported for clip.mp4");
  // The fake records each call, and an empty list shows nothing was started.
  EXPECT_TRUE(fake.calls("ffmpeg").empty());
}

TEST_F(MediaActionsTest, BrokenInputsAreUnreadableWhateverTheAction) {
  struct Case {
    const char* source;
    Format format;
  };
  const Case sources[] = {{"truncated.mp4", Format::Mp4}, {"garbage.mp4", Format::Mp4}, {"garbage.mp3", Format::Mp3},
                          {"garbage.wav", Format::Wav},   {"garbage.ogg", Format::Ogg}, {"garbage.flac", Format::Flac}};
  for (const Case& c : sources) {
    // Video sources convert to MOV and the rest to MP3, so every source gets a conversion target
    // of its own kind.
    const bool video = format_kind(c.format) == FormatKind::Video;
    const Format target = video ? Format::Mov : Format::Mp3;
    SCOPED_TRACE(c.source);
    const fs::path output = out_ / "o";
    // The error names the source by the bare name given here.
    const auto expected = EngineError::unreadable(c.source);
    EXPECT_EQ(test::run_engine_on(tools_, source(c.source), c.format, act::Convert{target}, output, {}, {}).error(),
              expected);
    EXPECT_EQ(test::run_engine_on(tools_, source(c.source), c.format, act::Compress{}, output, {}, {}).error(),
              expected);
    EXPECT_EQ(test::run_engine_on(tools_, source(c.source), c.format, act::RemoveMetadata{}, output, {}, {}).error(),
              expected);
    // A 1000-byte budget; the error is the same whatever the budget.
    EXPECT_EQ(
        test::run_engine_on(tools_, source(c.source), c.format, act::CompressForSharing{1000}, output, {}, {}).error(),
        expected);
    // Crop is tried on video sources only, with an 8 by 8 rectangle at the origin.
    if (video) {
      EXPECT_EQ(test::run_engine_on(tools_, source(c.source), c.format, act::Crop{CropRect{0, 0, 8, 8}}, output, {}, {})
                    .error(),
                expected);
    }
  }
}

TEST_F(MediaActionsTest, CancelDuringARunStopsItAndLeavesNothingButTheCallersOutput) {
  // Long enough to be cancelled mid-way: VP9 over a 3 s clip.
  TempDir work;
  // 320 by 240 for 3 s encoded to VP9 should still be running when the cancel comes 200 ms in.
  const fs::path src = work / "long.mp4";
  ASSERT_TRUE(test::make_clip(src, test::clip(320, 240, 3.0)));
  // A hidden partial name beside the source, created empty first, so the listing below can tell
  // ffmpeg's own leftovers apart from the output it was handed.
  const fs::path output = work / ".long.webm.kovpartial";
  test::write_file(output, "");  // as the engine entry prepares it
  CancelFlag cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel.set();
  });
  const auto r = test::run_engine_on(tools_, src, Format::Mp4, act::Convert{Format::Webm}, output, cancel, {});
  // Joined before any ASSERT can return, since destroying a std::thread that is still joinable
  // calls std::terminate.
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  // ffmpeg wrote nothing beside the output it was given; the caller deletes that.
  fs::remove(output);
  std::vector<fs::path> left;
  // After the output is removed, only the source may remain in the folder.
  for (const auto& entry : fs::directory_iterator(work.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"long.mp4"});
}

// Origins are rounded down to even with no minimum, so 0 stays 0. Sizes are rounded down to even
// but never below 2. The largest 32-bit value becomes 4294967294 without wrapping.
TEST(MediaCrop, RectanglesAreRoundedDownToEvenSizesOfAtLeastTwo) {
  struct Case {
    CropRect in;
    CropRect out;
  };
  // For example, 641 becomes 640, while a height of 1, or a size of 0, becomes 2.
  const Case cases[] = {
      {{101, 51, 641, 1}, {100, 50, 640, 2}},
      {{0, 0, 1, 1}, {0, 0, 2, 2}},
      {{3, 5, 7, 9}, {2, 4, 6, 8}},
      {{0, 0, 0, 0}, {0, 0, 2, 2}},
      {{4294967295u, 4294967295u, 4294967295u, 4294967295u}, {4294967294u, 4294967294u, 4294967294u, 4294967294u}},
  };
  for (const Case& c : cases) EXPECT_EQ(even_crop_rect(c.in), c.out);
}

TEST_F(MediaActionsTest, CropKeepsTheVideosFormatAtEvenSize) {
  // MKV and AVI sources are made here, in this test's own output folder, so the shared sources
  // stay as they are.
  ASSERT_TRUE(test::make_clip(out_ / "clip.mkv", test::clip(160, 120, 1.0)));
  ASSERT_TRUE(test::make_clip(out_ / "clip.avi", test::clip(160, 120, 1.0)));
  struct Case {
    fs::path source;
    Format format;
    Expect expect;
    double duration;
  };
  // The rectangle 11,7 with size 81 by 61 rounds to 10,6 with size 80 by 60. AVI keeps its own
  // codecs, mpeg4 and mp3.
  const Case cases[] = {
      {source("clip.mp4"), Format::Mp4, {"isom", "h264", "aac", "80", "60"}, 1.5},
      {out_ / "clip.mkv", Format::Mkv, {"matroska,webm", "h264", "aac", "80", "60"}, 1.0},
      {out_ / "clip.avi", Format::Avi, {"avi", "mpeg4", "mp3", "80", "60"}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.filename().string());
    const fs::path output = out_ / ("cropped-" + c.source.filename().string());
    ProgressLog progress;
    const auto r =
        test::run_engine_on(tools_, c.source, c.format, act::Crop{CropRect{11, 7, 81, 61}}, output, {}, progress.fn());
    ASSERT_TRUE(r.has_value()) << r.error().display();
    expect_facts(output, c.expect, c.duration);
    expect_progress_ends_at(progress.values, 1.0);
  }
}

// A rectangle reaching past the picture crops what lies inside it, in the upright frame a
// rotated phone video shows.
TEST_F(MediaActionsTest, CropRectanglesAreClampedToTheFrame) {
  // A stream copy of clip.mp4 that only adds rotate=90, so its stored frame stays 160 by 120 while
  // it is shown upright as 120 by 160.
  ASSERT_EQ(test::run_command({"ffmpeg", "-v", "error", "-y", "-i", source("clip.mp4").string(), "-c", "copy",
                               "-metadata:s:v:0", "rotate=90", (out_ / "portrait.mp4").string()})
                .status,
            0);
  struct Case {
    fs::path source;
    CropRect rect;
    const char* width;
    const char* height;
  };
  // Each size is clamped at the frame edge: 160 - 100 = 60 and 120 - 80 = 40. An origin past the
  // frame leaves the 2 by 2 minimum. In the upright portrait frame, 120 - 20 = 100 and 160 - 100 =
  // 60.
  const Case cases[] = {
      {source("clip.mp4"), {0, 0, 1000, 1000}, "160", "120"},
      {source("clip.mp4"), {100, 80, 1000, 1000}, "60", "40"},
      {source("clip.mp4"), {500, 500, 10, 10}, "2", "2"},
      {out_ / "portrait.mp4", {0, 0, 1000, 1000}, "120", "160"},
      {out_ / "portrait.mp4", {20, 100, 1000, 1000}, "100", "60"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.filename().string() + " case " + std::to_string(n));
    const fs::path output = out_ / ("clamped" + std::to_string(n++) + ".mp4");
    const auto r = test::run_engine_on(tools_, c.source, Format::Mp4, act::Crop{c.rect}, output, {}, {});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    expect_facts(output, {"isom", "h264", "aac", c.width, c.height}, 1.5);
  }
}

// A 25 MB budget is far above what these short sources need.
TEST_F(MediaActionsTest, SharingARealVideoAndARealSound) {
  ProgressLog video_progress;
  const auto video = test::run_engine_on(tools_, source("odd.avi"), Format::Avi, act::CompressForSharing{25'000'000},
                                         out_ / "v", {}, video_progress.fn());
  ASSERT_TRUE(video.has_value()) << video.error().display();
  // odd.avi has no sound, and its odd width comes out padded to 162.
  expect_facts(out_ / "v", {"isom", "h264", "-", "162", ""}, 1.0);
  // One pass fits: its reports are scaled into 0..0.9; the entry adds the final 1.0.
  expect_progress_ends_at(video_progress.values, 0.9);

  // A sound under the same budget takes one run whose progress is not scaled, so it ends at 1.0.
  ProgressLog audio_progress;
  const auto audio = test::run_engine_on(tools_, source("tone.wav"), Format::Wav, act::CompressForSharing{25'000'000},
                                         out_ / "a", {}, audio_progress.fn());
  ASSERT_TRUE(audio.has_value()) << audio.error().display();
  expect_facts(out_ / "a", {"M4A ", "-", "aac"}, 1.5);
  expect_progress_ends_at(audio_progress.values, 1.0);
}

// Each figure is about 95% of the first bitrate times budget over first size, rounded down: 6000 ×
// 25/27 × 0.95 ≈ 5277.8. The third is held at a floor of 100, and the last saturates at the 32-bit
// maximum.
TEST(MediaSharing, SecondPassBitrateFollowsTheSizes) {
  EXPECT_EQ(second_pass_video_kbps(6000, 25'000'000, 27'000'000), 5277u);
  EXPECT_EQ(second_pass_video_kbps(8000, 25'000'000, 27'000'000), 7037u);
  EXPECT_EQ(second_pass_video_kbps(150, 1'000, 1'000'000), 100u);
  EXPECT_EQ(second_pass_video_kbps(4294967295u, 4'000'000'000, 1), 4294967295u);
  // Pass 0 maps onto 0 to 0.9 and pass 1 onto 0.9 to 1.0, so 0.5 of the first pass reports 0.45.
  EXPECT_DOUBLE_EQ(scale_two_pass_progress(0, 0.5), 0.45);
  EXPECT_DOUBLE_EQ(scale_two_pass_progress(0, 1.0), 0.9);
  EXPECT_DOUBLE_EQ(scale_two_pass_progress(1, 0.0), 0.9);
  EXPECT_DOUBLE_EQ(scale_two_pass_progress(1, 1.0), 1.0);
}

// The pass logic against a fake ffmpeg whose output sizes the test chooses: each encode pops the
// next size from a list and writes that many bytes to its output.
TEST(MediaSharing, PassesFollowTheBudgetAndTheBitrateFloor) {
  ScopedEnv software("KOV_SOFTWARE_ENCODE", "1");
  struct Case {
    const char* name;
    const char* probe;  // the fake ffprobe's output
    Format source;
    std::uint64_t budget;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> bitrates;  // the -b:v (or -b:a) of each encode
    double last_progress;
  };
  // A probe reporting one video stream, one audio stream and 10 s.
  const char* av10 = "printf 'codec_type=video\\ncodec_type=audio\\nduration=10.000000\\n'";
  // 27 MB over 25 MB triggers 7037k; 30 MB gives 8000 × 25/30 × 0.95 ≈ 6333k, and no third pass
  // follows. At the floor, or for audio, there is one encode even when it overshoots, and one-pass
  // video ends at 0.9.
  const Case cases[] = {
      {"first pass fits", av10, Format::Mp4, 25'000'000, {1'000}, {"8000k"}, 0.9},
      {"second pass fits", av10, Format::Mov, 25'000'000, {27'000'000, 20'000'000}, {"8000k", "7037k"}, 1.0},
      {"still too large after two", av10, Format::Mkv, 25'000'000, {30'000'000, 30'000'000}, {"8000k", "6333k"}, 1.0},
      {"bitrate already at the floor", av10, Format::Mp4, 100'000, {10'000'000}, {"100k"}, 0.9},
      {"audio: one run, unscaled",
       "printf 'codec_type=audio\\nduration=10.000000\\n'",
       Format::Mp3,
       25'000'000,
       {30'000'000},
       {"128k"},
       1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    fake.install("ffprobe", c.probe);
    // One size per line, in the order of the encodes.
    std::string sizes;
    for (auto s : c.sizes) sizes += std::to_string(s) + "\n";
    // Every ffmpeg run that is not a check reads the first line of this file and deletes it, so
    // the Nth encode writes the Nth size, in zero bytes, to the file named by $last.
    test::write_file(fake.path() / "sizes", sizes);
    const std::string sizes_file = (fake.path() / "sizes").string();
    // The output check (one frame decoded into the null muxer) finds a frame and some sound.
    fake.install("ffmpeg",
                 "case \"$*\" in *' -f null '*) printf 'frame=1\\nout_time_us=23220\\n'; exit 0;; esac\n"
                 "size=$(head -n 1 '" +
                     sizes_file + "'); sed -i 1d '" + sizes_file +
                     "'\n"
                     "echo '  Duration: 00:00:10.00, start: 0.000000' >&2\n"
                     "head -c \"$size\" /dev/zero > \"$last\"\n");
    TempDir out;
    ProgressLog progress;
    const auto r = test::run_engine_on(fake.dirs(), "/in/clip", c.source, act::CompressForSharing{c.budget}, out / "o",
                                       {}, progress.fn());
    ASSERT_TRUE(r.has_value()) << r.error().display();
    std::vector<std::string> calls = fake.calls("ffmpeg");
    // The null-muxer output checks are dropped, so only encodes are counted and matched to
    // bitrates.
    std::erase_if(calls, [](const std::string& call) { return call.find(" -f null ") != std::string::npos; });
    ASSERT_EQ(calls.size(), c.bitrates.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // Audio sources carry their rate in -b:a, video in -b:v.
      const std::string key = format_kind(c.source) == FormatKind::Audio ? " -b:a " : " -b:v ";
      // The trailing space keeps, for example, "100k" from matching inside "1000k".
      EXPECT_NE(calls[i].find(key + c.bitrates[i] + " "), std::string::npos) << calls[i];
    }
    ASSERT_FALSE(progress.values.empty());
    EXPECT_DOUBLE_EQ(progress.values.back(), c.last_progress);
  }
}

TEST(MediaSharing, CancelOrUnreadableDurationStopsBeforeAnotherEncode) {
  ScopedEnv software("KOV_SOFTWARE_ENCODE", "1");
  {
    FakeTools fake;
    // The probe cannot give a duration, and the ffmpeg fallback below cannot either, so the job
    // ends as unreadable.
    fake.install("ffprobe", "printf 'codec_type=video\\nduration=N/A\\n'");
    fake.install("ffmpeg", "echo '  Duration: N/A, bitrate: N/A' >&2; exit 1");
    TempDir out;
    const auto r =
        test::run_engine_on(fake.dirs(), "/in/clip.mp4", Format::Mp4, act::CompressForSharing{1000}, out / "o", {}, {});
    EXPECT_EQ(r.error(), EngineError::unreadable("clip.mp4"));
    // The one call is that fallback; no encode was started.
    EXPECT_EQ(fake.calls("ffmpeg").size(), 1u) << "only the probe's fallback ran";
  }
  {
    FakeTools fake;
    fake.install("ffprobe", "printf 'codec_type=video\\nduration=10.0\\n'");
    // Writes 30 MB, far over the 1000-byte budget, then keeps running, so the cancel lands during
    // the first encode.
    fake.install("ffmpeg", "head -c 30000000 /dev/zero > \"$last\"; exec sleep 30");
    CancelFlag cancel;
    std::thread canceller([&] {
      std::this_thread::sleep_for(200ms);
      cancel.set();
    });
    TempDir out;
    const auto r = test::run_engine_on(fake.dirs(), "/in/clip.mp4", Format::Mp4, act::CompressForSharing{1000},
                                       out / "o", cancel, {});
    canceller.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_cancelled());
    // The oversize first output did not lead to a second pass after the cancel.
    EXPECT_EQ(fake.calls("ffmpeg").size(), 1u);
  }
}

}  // namespace
}  // namespace kov::engines
