/*
 * Tests how media duration and sound are probed and how a still frame is taken from video. The
 * tests run real ffmpeg and ffprobe, or `FakeTools` folders that link only some real tools or
 * install shell scripts in their place. Scripted tools show how ffprobe output and ffmpeg's log
 * are combined, and the test then reads back the arguments each tool was called with. Clips made
 * once per suite are shared through a static `TempDir`, while cancellation and missing tools are
 * checked with their own fakes.
 */
#include "runners/media_probe.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fake_tools.hpp"
#include "kov/engines/editor_support.hpp"
#include "media_fixtures.hpp"

namespace kov::engines {
namespace {

using test::FakeTools;
using test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Clips shared by the probe tests, made once per test program.
class MediaProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Heap-allocated so one folder lives from the first test of the suite to the last, and is
    // removed when `TearDownTestSuite` deletes it.
    dir_ = new TempDir;
    ASSERT_TRUE(test::make_clip(*dir_ / "av.mp4", test::clip(160, 120, 1.5)));
    ASSERT_TRUE(test::make_clip(*dir_ / "silent.mp4", test::clip(160, 120, 3.0, false)));
    ASSERT_TRUE(test::make_clip(*dir_ / "tone.wav", test::sound(1.5)));
    // The unreadable inputs named in later tests (truncated.mp4, garbage.*) are read from this
    // same folder; missing.mp4 is never made.
    test::write_broken_media(*dir_ / "av.mp4");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path file(const char* name) { return *dir_ / name; }

  static TempDir* dir_;
};

TempDir* MediaProbeTest::dir_ = nullptr;

// Each clip is probed twice: with the system's tools, and with a folder holding only ffmpeg, so
// duration and sound must then come from ffmpeg's log alone. Durations may be off by up to 0.1 s.
TEST_F(MediaProbeTest, DurationAndSoundFromFfprobeOrFromFfmpegsLog) {
  FakeTools ffmpeg_only;
  ffmpeg_only.link_real("ffmpeg");
  struct Case {
    const char* file;
    double duration;
    bool has_audio;
  };
  const Case cases[] = {{"av.mp4", 1.5, true}, {"silent.mp4", 3.0, false}, {"tone.wav", 1.5, true}};
  for (const bool with_ffprobe : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.file) + (with_ffprobe ? " ffprobe" : " ffmpeg only"));
      // An empty `CancelFlag` is passed, so nothing cancels the probe.
      const auto info = probe_media(with_ffprobe ? test::system_tools() : ffmpeg_only.dirs(), file(c.file), {});
      ASSERT_TRUE(info.has_value()) << info.error().display();
      EXPECT_NEAR(info->duration_s, c.duration, 0.1);
      EXPECT_EQ(info->has_audio, c.has_audio);
    }
  }
}

// Every bad input, with either tool set, yields the same error, built from the bare file name
// rather than the full path.
TEST_F(MediaProbeTest, UnreadableInputsAreNamed) {
  FakeTools ffmpeg_only;
  ffmpeg_only.link_real("ffmpeg");
  for (const char* name :
       {"truncated.mp4", "garbage.mp4", "garbage.mp3", "garbage.wav", "garbage.ogg", "garbage.flac", "missing.mp4"}) {
    SCOPED_TRACE(name);
    for (const ToolDirs& tools : {test::system_tools(), ffmpeg_only.dirs()}) {
      const auto info = probe_media(tools, file(name), {});
      ASSERT_FALSE(info.has_value());
      EXPECT_EQ(info.error(), EngineError::unreadable(name));
    }
  }
}

TEST(MediaProbe, FfmpegsLogCompletesWhatFfprobeMissed) {
  struct Case {
    const char* name;
    const char* ffprobe;  // script body, or none for a missing ffprobe
    const char* ffmpeg;
    std::optional<MediaInfo> expected;
  };
  // Key=value lines in the format ffprobe gives with `-of default=nw=1`: one video and one audio
  // stream, but no duration.
  const char* na = "printf 'codec_type=video\\ncodec_type=audio\\nduration=N/A\\n'";
  // The ffmpeg scripts print to stderr and exit 1, like ffmpeg when it is given an input but no
  // output.
  const char* log_with_duration =
      "printf 'Input #0, mov, from x:\\n  Duration: 00:00:04.00, start: 0.000000\\n"
      "  Stream #0:0: Video: h264\\n' >&2; exit 1";
  const char* log_with_audio =
      "printf '  Duration: 00:00:02.50, start: 0\\n  Stream #0:1(und): Audio: aac, 44100 Hz\\n' >&2; exit 1";
  const char* log_without_duration = "printf '  Duration: N/A, bitrate: N/A\\n' >&2; exit 1";
  // Traced: N/A from ffprobe plus "Duration: 00:00:04.00" in the log gives 4.0, while sound stays
  // true from ffprobe's audio stream. A zero ffprobe duration also falls back to the log's 4.0,
  // and no audio stream was listed by either tool, so sound is false. With two duration lines,
  // 3.25 is kept over 1.0.
  const Case cases[] = {
      {"ffprobe N/A, ffmpeg knows", na, log_with_duration, MediaInfo{4.0, true}},
      {"ffprobe N/A, ffmpeg neither", na, log_without_duration, std::nullopt},
      {"ffprobe missing", nullptr, log_with_audio, MediaInfo{2.5, true}},
      {"ffprobe zero duration", "echo duration=0.000000", log_with_duration, MediaInfo{4.0, false}},
      {"later ffprobe line wins", "printf 'duration=1.0\\nduration=3.25\\n'", "exit 1", MediaInfo{3.25, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    if (c.ffprobe) fake.install("ffprobe", c.ffprobe);
    fake.install("ffmpeg", c.ffmpeg);
    const auto info = probe_media(fake.dirs(), "/clips/x.mov", {});
    if (c.expected) {
      ASSERT_TRUE(info.has_value()) << info.error().display();
      EXPECT_EQ(info->duration_s, c.expected->duration_s);
      EXPECT_EQ(info->has_audio, c.expected->has_audio);
    } else {
      ASSERT_FALSE(info.has_value());
      // The message names only x.mov, not /clips/x.mov.
      EXPECT_EQ(info.error().display(), "Can't read x.mov");
    }
    // ffprobe must be run exactly once, with these arguments and the path last.
    if (c.ffprobe) {
      EXPECT_EQ(fake.calls("ffprobe"),
                std::vector<std::string>{"-v error -show_entries format=duration:stream=codec_type -of default=nw=1 "
                                         "/clips/x.mov"});
    }
  }
}

TEST(MediaProbe, MissingToolsAndCancel) {
  FakeTools none;
  // With neither tool present, the error names ffmpeg.
  EXPECT_EQ(probe_media(none.dirs(), "/x.mp4", {}).error(), EngineError::not_found("ffmpeg"));

  FakeTools slow;
  // `exec` replaces the shell with sleep, so the probe must stop the process itself on cancel
  // rather than wait 30 s.
  slow.install("ffprobe", "exec sleep 30");
  CancelFlag cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel.set();
  });
  const auto info = probe_media(slow.dirs(), "/x.mp4", cancel);
  // Joined before the checks so the thread never outlives the flag it sets.
  canceller.join();
  ASSERT_FALSE(info.has_value());
  EXPECT_TRUE(info.error().is_cancelled());
}

// The 1.5 s clip is read from 0 and the 3.0 s clip from 1 s. The ffmpeg script execs the real
// binary, so the call is recorded and the frame is still really made.
TEST_F(MediaProbeTest, ExtractFrameSeeksOneSecondIntoClipsOverTwoSeconds) {
  struct Case {
    const char* video;
    const char* seek;
  };
  for (const Case& c : {Case{"av.mp4", "0"}, Case{"silent.mp4", "1"}}) {
    SCOPED_TRACE(c.video);
    FakeTools tools;
    tools.link_real("ffprobe");
    tools.install("ffmpeg", "exec /usr/bin/ffmpeg \"$@\"");
    TempDir out;
    const auto size = extract_frame(tools.dirs(), file(c.video), out / "frame.png", {});
    ASSERT_TRUE(size.has_value()) << size.error().display();
    // The returned size matches the 160x120 the clips were made with.
    EXPECT_EQ(*size, (FrameSize{160, 120}));
    const auto facts = test::ffprobe_facts(out / "frame.png");
    EXPECT_EQ(facts.at("video.codec_name"), "png");
    const auto calls = tools.calls("ffmpeg");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "-hide_banner -nostdin -y -ss " + std::string(c.seek) + " -i " + file(c.video).string() +
                            " -frames:v 1 -f image2 -c:v png " + (out / "frame.png").string());
  }
}

TEST_F(MediaProbeTest, ExtractFrameFailuresAreUnreadableAndLeaveNoFrame) {
  TempDir out;
  // tone.wav has no video stream, so it fails the same way as broken files.
  for (const char* name : {"garbage.mp4", "truncated.mp4", "tone.wav"}) {
    SCOPED_TRACE(name);
    const auto size = extract_frame(test::system_tools(), file(name), out / "frame.png", {});
    ASSERT_FALSE(size.has_value());
    EXPECT_EQ(size.error(), EngineError::unreadable(name));
    EXPECT_FALSE(fs::exists(out / "frame.png"));
  }
  FakeTools none;
  EXPECT_EQ(extract_frame(none.dirs(), file("av.mp4"), out / "frame.png", {}).error(),
            EngineError::not_found("ffmpeg"));

  // A frame that is not a PNG at all (the decoder is ours, not ffmpeg's).
  FakeTools liar;
  liar.link_real("ffprobe");
  // The script writes text to "$last" in place of a PNG, so only the program's own PNG reading can
  // reject it; the half-made frame must then be removed.
  liar.install("ffmpeg", "echo 'not a png' > \"$last\"");
  EXPECT_EQ(extract_frame(liar.dirs(), file("av.mp4"), out / "frame.png", {}).error(),
            EngineError::unreadable("av.mp4"));
  EXPECT_FALSE(fs::exists(out / "frame.png"));
}

}  // namespace
}  // namespace kov::engines
