#include "runners/ffmpeg_runner.hpp"
#include "runners/h264_probe.hpp"
#include "runners/stereo_downmix.hpp"
#include "runners/vp9_threading.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fake_tools.hpp"
#include "media_fixtures.hpp"
#include "progress_log.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::FakeTools;
using test::ProgressLog;
using test::ScopedEnv;
using namespace std::chrono_literals;

TEST(FfmpegProgressLines, ReportTimeOverDurationClampedOnceTheDurationIsKnown) {
  struct Case {
    const char* name;
    std::vector<const char*> log;
    const char* progress_line;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"quarter", {"  Duration: 00:00:10.00, start: 0.000000, bitrate: 1 kb/s"}, "out_time_us=2500000", {0.25}},
      {"beyond the end", {"  Duration: 00:00:10.00, start: 0"}, "out_time_us=12000000", {1.0}},
      {"negative time", {"  Duration: 00:00:10.00, start: 0"}, "out_time_us=-40000", {0.0}},
      {"no duration yet", {}, "out_time_us=2500000", {}},
      {"N/A duration", {"  Duration: N/A, start: 0"}, "out_time_us=2500000", {}},
      {"zero duration ignored", {"  Duration: 00:00:00.00, start: 0"}, "out_time_us=0", {}},
      {"first positive duration wins",
       {"  Duration: 00:00:10.00, start: 0", "  Duration: 00:00:20.00, start: 0"},
       "out_time_us=5000000",
       {0.5}},
      {"other progress keys", {"  Duration: 00:00:10.00, start: 0"}, "out_time=00:00:01.000000", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DurationCell cell;
    ProgressLog log;
    for (const char* line : c.log) on_ffmpeg_log_line(cell, line);
    on_ffmpeg_progress_line(cell, log.fn(), c.progress_line);
    EXPECT_EQ(log.values, c.expected);
  }
}

TEST(FfmpegProgressLines, TallyTheFramesAndTimeWritten) {
  struct Case {
    std::vector<const char*> lines;
    std::uint64_t frames;
    std::int64_t out_time_us;
  };
  const Case cases[] = {
      {{"frame=12", "out_time_us=1010000", "progress=end"}, 12, 1010000},
      {{"frame=3", "frame=7"}, 7, 0},                                     // the last one counts
      {{"out_time_us=N/A", "out_time_us=-40000"}, 0, -40000},             // N/A says nothing
      {{"frame= 5", "frame=5x", "fps=25.0", "out_time=00:00:01"}, 0, 0},  // not a plain number or another key
      {{"total_size=1234", "bitrate=N/A"}, 0, 0},
  };
  for (const Case& c : cases) {
    FfmpegTally tally;
    for (const char* line : c.lines) read_progress_tally(tally, line);
    EXPECT_EQ(tally.frames, c.frames) << c.lines.front();
    EXPECT_EQ(tally.out_time_us, c.out_time_us) << c.lines.front();
  }
}

// The closing statistics of ffmpeg's log say whether sound was written: a cover picture gives
// the progress output a time and a frame, but no sound.
TEST(FfmpegLogLines, TallyTheSoundWritten) {
  struct Case {
    const char* line;
    bool audio_written;
  };
  const Case cases[] = {
      {"video:0kB audio:24kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 1.349693%", true},
      {"video:56kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 0.5%", false},
      {"[out#0/mp3 @ 0x55] video:0KiB audio:24KiB subtitle:0KiB other streams:0KiB global headers:0KiB muxing "
       "overhead: 1.349693%",
       true},
      {"[out#0/ipod @ 0x55] video:1KiB audio:0.0KiB subtitle:0KiB muxing overhead: 113%", false},
      {"  Stream #0:1: Audio: aac, 44100 Hz, stereo, fltp, 128 kb/s", false},
      {"audio:24kB without the rest of the statistics", false},
  };
  for (const Case& c : cases) {
    FfmpegTally tally;
    read_log_tally(tally, c.line);
    EXPECT_EQ(tally.audio_written, c.audio_written) << c.line;
  }
}

// ffmpeg's ways of saying that its output could not be written, and the text the user reads.
TEST(FfmpegLogLines, FailuresToWriteTheOutputGiveTheirReason) {
  struct Case {
    const char* line;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"Error writing trailer of /out/.a.mp3.kovpartial: No space left on device", "No space left on device"},
      {"Error closing file /out/o: Disk quota exceeded", "Disk quota exceeded"},
      {"av_interleaved_write_frame(): File too large", "File too large"},
      {"Could not write header for output file #0 (incorrect codec parameters ?): No space left on device",
       "No space left on device"},
      {"[out#0/mp4 @ 0x1] Error writing trailer: Invalid argument", "Invalid argument"},
      {"[out#0/wav @ 0x1] Error submitting a packet to the muxer: Broken pipe", "Broken pipe"},
      {"Error writing trailer of /out/x: y.mp3: Input/output error", "Input/output error"},
      // Not about writing the output, or a name that only reads like a reason.
      {"Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument", std::nullopt},
      {"Input #0, mp3, from '/music/No space left on device.mp3':", std::nullopt},
      {"Output #0, mp3, to '/music/.No space left on device.mp3.kovpartial':", std::nullopt},
      {"[aac @ 0x1] 2 frames left in the queue on closing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ffmpeg_write_failure(c.line), c.text) << c.line;
}

TEST(FfmpegRunner, FileNameStringIsTheLastComponent) {
  EXPECT_EQ(file_name_string("/music/live take.wav"), "live take.wav");
  EXPECT_EQ(file_name_string("/"), "");
  EXPECT_EQ(file_name_string(std::filesystem::path("/x/bad\xff.mp4")), "bad\xEF\xBF\xBD.mp4");
}

class FakeFfmpegTest : public ::testing::Test {
 protected:
  FakeTools tools;
  ScopedEnv software{"KOV_SOFTWARE_ENCODE", "1"};

  static ArgsBuilder convert_to(Format target, std::string input = "/src/in.mov") {
    return [target, input](const Encoders& e) { return ffmpeg_convert_args(input, "/out/o", target, e); };
  }
};

// Each fallback rule, seen through the argument lists the fake ffmpeg received.
TEST_F(FakeFfmpegTest, FallbackRulesSwitchOnceAndReportTheRightError) {
  struct Case {
    const char* name;
    const char* script;  // the fake ffmpeg's answer
    Encoders start;
    Format target;
    bool with_input;
    std::vector<const char*> expected_encoders;  // the -c:v or -c:a value of each run
    std::optional<EngineError> expected_error;
  };
  const Encoders defaults = default_encoders();
  Encoders nvenc = defaults;
  nvenc.h264 = "h264_nvenc";
  const Case cases[] = {
      {"AV1 encoder missing",
       R"(case "$*" in *libaom-av1*) echo "Unknown encoder 'libaom-av1'" >&2; exit 1;; esac)",
       defaults,
       Format::Avif,
       false,
       {"libaom-av1", "libsvtav1"},
       std::nullopt},
      {"AV1 still-picture option unknown",
       R"(case "$*" in *still-picture*) echo "Unrecognized option 'still-picture'." >&2; exit 1;; esac)",
       defaults,
       Format::Avif,
       false,
       {"libaom-av1", "libsvtav1"},
       std::nullopt},
      {"both AV1 encoders missing",
       R"(case "$*" in *libaom-av1*|*libsvtav1*) echo "Unknown encoder '$9'" >&2; exit 1;; esac)",
       defaults,
       Format::Avif,
       false,
       {"libaom-av1", "libsvtav1"},
       EngineError::failed("Unknown encoder 'libsvtav1'")},
      {"Vorbis missing",
       R"(case "$*" in *libvorbis*) echo "Unknown encoder 'libvorbis'" >&2; exit 1;; esac)",
       defaults,
       Format::Ogg,
       false,
       {"libvorbis", "libopus"},
       std::nullopt},
      {"hardware H.264 fails",
       R"(case "$*" in *h264_nvenc*) printf "[h264_nvenc @ 0x1] No capable devices found\nConversion failed!\n" >&2; exit 1;; esac)",
       nvenc,
       Format::Mp4,
       true,
       {"h264_nvenc", "libx264"},
       std::nullopt},
      {"software H.264 fails: no retry",
       R"(printf "[libx264 @ 0x1] broken\nConversion failed!\n  \n" >&2; exit 1)",
       defaults,
       Format::Mp4,
       true,
       {"libx264"},
       EngineError::failed("broken")},
      {"truncated input",
       R"(echo "[mov @ 0x1] moov atom not found" >&2; exit 1)",
       defaults,
       Format::Mp4,
       true,
       {"libx264"},
       EngineError::unreadable("in.mov")},
      {"truncated input without an input path",
       R"(printf "[mov @ 0x1] moov atom not found\n/src/in.mov: Invalid data found when processing input\n" >&2; exit 1)",
       defaults,
       Format::Mp4,
       false,
       {"libx264"},
       EngineError::failed("/src/in.mov: Invalid data found when processing input")},
      {"input that fails to open",
       R"(echo "/src/in.mov: Invalid argument" >&2; exit 1)",
       defaults,
       Format::Mp4,
       true,
       {"libx264"},
       EngineError::unreadable("in.mov")},
      {"stream without codec parameters",
       R"(printf "[flac @ 0x1] Could not find codec parameters for stream 0\nError marking filters as finished\n" >&2; exit 1)",
       defaults,
       Format::Mp4,
       true,
       {"libx264"},
       EngineError::unreadable("in.mov")},
      {"other failure with an empty log",
       "exit 1",
       defaults,
       Format::Mp4,
       true,
       {"libx264"},
       EngineError::failed("unknown error")},
      // A full disk: ffmpeg 5.1 exits 0 after failing to write the trailer, and a failed header
      // is followed by lines that say nothing of it. Another encoder would not help.
      {"trailer not written, exit 0",
       R"(printf "Error writing trailer of /out/o: No space left on device\nsize=      64kB time=00:00:20.01\n)"
       R"(video:0kB audio:157kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n)"
       R"(Error closing file /out/o: No space left on device\n" >&2; exit 0)",
       defaults,
       Format::Mp3,
       true,
       {"libmp3lame"},
       EngineError::failed("No space left on device")},
      {"header not written",
       R"(printf "Output #0, mp4, to '/out/o':\n  Stream #0:0: Video: h264 (h264_nvenc)\n)"
       R"(Could not write header for output file #0 (incorrect codec parameters ?): No space left on device\n)"
       R"([aac @ 0x1] Qavg: 100.342\n[aac @ 0x1] 2 frames left in the queue on closing\nConversion failed!\n" >&2)"
       R"(; exit 1)",
       nvenc,
       Format::Mp4,
       true,
       {"h264_nvenc"},
       EngineError::failed("No space left on device")},
      {"trailer not written for another reason, exit 0",
       R"(echo "[out#0/webm @ 0x1] Error writing trailer: Invalid argument" >&2; exit 0)",
       defaults,
       Format::Webm,
       true,
       {"libvpx-vp9"},
       EngineError::failed("Invalid argument")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    const auto ffmpeg = fake.install("ffmpeg", c.script);
    const std::optional<std::filesystem::path> input =
        c.with_input ? std::optional<std::filesystem::path>("/src/in.mov") : std::nullopt;
    ProgressLog progress;
    const auto r = run_ffmpeg_attempts(ffmpeg, c.start, convert_to(c.target), input, CancelFlag{}, progress.fn());
    if (c.expected_error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.expected_error) << r.error().display();
      EXPECT_TRUE(progress.values.empty());
    } else {
      EXPECT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(progress.values, std::vector<double>{1.0});
    }
    const auto calls = fake.calls("ffmpeg");
    ASSERT_EQ(calls.size(), c.expected_encoders.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_NE(calls[i].find(std::string(" ") + c.expected_encoders[i] + " "), std::string::npos) << calls[i];
    }
  }
}

TEST_F(FakeFfmpegTest, HardwareSwitchLastsForOneJobOnly) {
  const auto ffmpeg = tools.install(
      "ffmpeg", R"(case "$*" in *h264_nvenc*) echo "[h264_nvenc @ 0x1] Cannot load libcuda.so.1" >&2; exit 1;; esac)");
  Encoders nvenc = default_encoders();
  nvenc.h264 = "h264_nvenc";
  ASSERT_TRUE(run_ffmpeg_attempts(ffmpeg, nvenc, convert_to(Format::Mp4), std::nullopt, CancelFlag{}, {}));
  ASSERT_TRUE(run_ffmpeg_attempts(ffmpeg, nvenc, convert_to(Format::Mkv), std::nullopt, CancelFlag{}, {}));
  const auto calls = tools.calls("ffmpeg");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_NE(calls[2].find("h264_nvenc"), std::string::npos) << "the next job starts from the chosen encoder again";
}

TEST_F(FakeFfmpegTest, OddFrameSizeIsPaddedOnceAndOnlyWhenRefused) {
  const auto ffmpeg = tools.install(
      "ffmpeg",
      R"sh(case "$*" in *pad=*) exit 0;; esac; echo "[libx264 @ 0x1] width not divisible by 2 (161x121)" >&2; exit 1)sh");
  const ArgsBuilder compress = [](const Encoders& e) { return ffmpeg_compress_args("/in.gif", "/o", Format::Mp4, e); };
  ASSERT_TRUE(run_ffmpeg_attempts(ffmpeg, default_encoders(), compress, std::nullopt, CancelFlag{}, {}));
  ASSERT_TRUE(run_ffmpeg_attempts(ffmpeg, default_encoders(), convert_to(Format::Mp4), std::nullopt, CancelFlag{}, {}));
  const auto calls = tools.calls("ffmpeg");
  ASSERT_EQ(calls.size(), 4u);
  const auto joined = [](const ArgList& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
  };
  // The first run of each job is the plan exactly; the retry pads the existing chain, or adds one.
  EXPECT_EQ(calls[0], joined(compress(default_encoders())));
  EXPECT_NE(calls[1].find("-vf scale='min(1920,iw)':-2,pad=ceil(iw/2)*2:ceil(ih/2)*2 -c:v"), std::string::npos)
      << calls[1];
  EXPECT_EQ(calls[2], joined(convert_to(Format::Mp4)(default_encoders())));
  EXPECT_NE(calls[3].find("-i /src/in.mov -vf pad=ceil(iw/2)*2:ceil(ih/2)*2 -c:v libx264"), std::string::npos)
      << calls[3];

  // Refused again after padding: no third run.
  FakeTools stubborn;
  const auto always =
      stubborn.install("ffmpeg", R"(echo "Svt[error]: Source Width must be even for YUV_420" >&2; exit 1)");
  const auto r =
      run_ffmpeg_attempts(always, default_encoders(), convert_to(Format::Mp4), std::nullopt, CancelFlag{}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(stubborn.calls("ffmpeg").size(), 2u);
}

// VP9 gets row-based multithreading on the machine's cores; nothing else of the plan changes.
TEST_F(FakeFfmpegTest, Vp9EncodesRunOnEveryCore) {
  tools.install("ffmpeg", "exit 0");
  const ArgsBuilder crop_to_webm = [](const Encoders& e) {
    return ffmpeg_convert_cropped_args("/src/in.mov", "/out/o", CropRect{0, 0, 64, 48}, Format::Webm, e);
  };
  for (const ArgsBuilder& plan : {convert_to(Format::Webm), crop_to_webm, convert_to(Format::Mp4)}) {
    ASSERT_TRUE(run_ffmpeg_with_fallbacks(tools.dirs(), plan, std::nullopt, CancelFlag{}, {}));
  }
  const auto calls = tools.calls("ffmpeg");
  ASSERT_EQ(calls.size(), 3u);
  const std::string threaded = "-c:v libvpx-vp9 -row-mt 1 -threads " + std::to_string(vp9_thread_count()) +
                               " -crf 32 -b:v 0 -c:a libopus -b:a 128k -f webm";
  EXPECT_NE(calls[0].find(threaded), std::string::npos) << calls[0];
  EXPECT_NE(calls[1].find(threaded), std::string::npos) << calls[1];
  EXPECT_EQ(calls[2].find("-row-mt"), std::string::npos) << calls[2];
}

TEST(Vp9Threading, ArgumentsGoRightAfterTheEncoder) {
  const ArgList webm = {"-i", "in", "-c:v", "libvpx-vp9", "-crf", "32", "out"};
  EXPECT_EQ(with_vp9_threading(webm, 6),
            (ArgList{"-i", "in", "-c:v", "libvpx-vp9", "-row-mt", "1", "-threads", "6", "-crf", "32", "out"}));
  EXPECT_EQ(with_vp9_threading(webm, 0),
            (ArgList{"-i", "in", "-c:v", "libvpx-vp9", "-row-mt", "1", "-crf", "32", "out"}));
  EXPECT_EQ(with_vp9_threading({"-i", "libvpx-vp9", "-c:v", "libx264", "out"}, 6), std::nullopt);
  EXPECT_EQ(with_vp9_threading({"-c:v"}, 6), std::nullopt);
  EXPECT_GE(vp9_thread_count(), 1u);
  EXPECT_LE(vp9_thread_count(), 16u);
}

// The audio encoder's refusal of a layout, seen through the runs the fake ffmpeg received: ffmpeg's
// own stereo mix first, then a pan over the channels it counted when that mix fails too.
TEST_F(FakeFfmpegTest, RefusedChannelLayoutsAreMixedDownToStereo) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<const char*> expected;  // what each run puts before "-f ipod"
    bool succeeds;
  };
  const char* pan10 = "-af pan=stereo|c0<c0+c2+c4+c6+c8|c1<c1+c3+c5+c7+c9";
  const Case cases[] = {
      {"a named layout",
       R"(case "$*" in *"-ac 2"*) exit 0;; esac; echo '[aac @ 0x1] Unsupported channel layout "22.2"' >&2; exit 1)",
       {"-b:a 192k", "-b:a 192k -ac 2"},
       true},
      {"ten unnamed channels",
       R"(case "$*" in *pan=*) exit 0;; *"-ac 2"*) echo 'Error reinitializing filters!' >&2; exit 1;; esac
          echo '[aac @ 0x1] Unsupported channel layout "10 channels"' >&2; exit 1)",
       {"-b:a 192k", "-b:a 192k -ac 2", pan10},
       true},
      {"still refused after both mixes",
       R"(echo '[flac @ 0x1] 10 channels not supported (max 8)' >&2; exit 1)",
       {"-b:a 192k", "-b:a 192k -ac 2", pan10},
       false},
      {"no refusal: no mix", R"(echo '[aac @ 0x1] something else' >&2; exit 1)", {"-b:a 192k"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    const auto ffmpeg = fake.install("ffmpeg", c.script);
    const auto r = run_ffmpeg_attempts(ffmpeg, default_encoders(), convert_to(Format::M4a, "/src/in.wav"), std::nullopt,
                                       CancelFlag{}, {});
    EXPECT_EQ(r.has_value(), c.succeeds);
    const auto calls = fake.calls("ffmpeg");
    ASSERT_EQ(calls.size(), c.expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_NE(calls[i].find(std::string(c.expected[i]) + " -f ipod "), std::string::npos) << calls[i];
    }
  }
}

TEST(StereoDownmix, RefusalsAndTheirChannelCounts) {
  struct Case {
    const char* log;
    bool refused;
    std::optional<unsigned> count;
  };
  const Case cases[] = {
      {"[aac @ 0x5] Unsupported channel layout \"10 channels\"", true, 10},
      {"[aac @ 0x5] Unsupported channel layout \"22.2\"", true, std::nullopt},
      {"[flac @ 0x5] 24 channels not supported (max 8)", true, 24},
      {"[libopus @ 0x5] Invalid channel layout 5.1(side) for specified mapping family -1.", true, std::nullopt},
      {"Stream #0:0: Audio: pcm_s16le, 44100 Hz, 10 channels, s16\n[libopus @ 0x5] Opus mapping family undefined "
       "for 12 channels.",
       true, 12},
      {"[auto_aresample_0 @ 0x5] [SWR @ 0x6] Rematrix is needed between 10 channels and stereo but there is not "
       "enough information to do it",
       true, 10},
      {"Stream #0:0: Audio: pcm_s16le, 44100 Hz, 10 channels, s16\nConversion failed!", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(log_refuses_channel_layout(c.log), c.refused);
    EXPECT_EQ(refused_channel_count(c.log), c.count);
  }
  const ArgList plan = {"-i", "in", "-c:a", "aac", "-f", "ipod", "-progress", "pipe:1", "out"};
  EXPECT_EQ(with_stereo_downmix(plan, Downmix::Named, std::nullopt),
            (ArgList{"-i", "in", "-c:a", "aac", "-ac", "2", "-f", "ipod", "-progress", "pipe:1", "out"}));
  EXPECT_EQ(with_stereo_downmix(plan, Downmix::ByCount, 3),
            (ArgList{"-i", "in", "-c:a", "aac", "-af", "pan=stereo|c0<c0+c2|c1<c1", "-f", "ipod", "-progress", "pipe:1",
                     "out"}));
  EXPECT_FALSE(with_stereo_downmix(plan, Downmix::ByCount, std::nullopt).has_value());
  EXPECT_FALSE(with_stereo_downmix({"-i", "in", "out"}, Downmix::Named, std::nullopt).has_value());
}

TEST_F(FakeFfmpegTest, CancelStopsTheRunWithoutAnotherAttempt) {
  const auto ffmpeg = tools.install("ffmpeg", "echo \"Unknown encoder 'libvorbis'\" >&2; exec sleep 30");
  CancelFlag cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel.set();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto r = run_ffmpeg_attempts(ffmpeg, default_encoders(), convert_to(Format::Ogg), std::nullopt, cancel, {});
  canceller.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(tools.calls("ffmpeg").size(), 1u);
}

// An attempt that got halfway before its encoder failed leaves the progress where it was: the next
// attempt's time starts from zero, the progress reported does not.
TEST_F(FakeFfmpegTest, ProgressStaysWhereAFailedAttemptLeftIt) {
  const auto ffmpeg = tools.install("ffmpeg", R"(echo "  Duration: 00:00:10.00, start: 0.000000" >&2; sleep 0.3
case "$*" in
  *libvorbis*) printf 'out_time_us=5000000\n'; sleep 0.1; echo "Unknown encoder 'libvorbis'" >&2; exit 1;;
  *) printf 'out_time_us=1000000\nout_time_us=10000000\nprogress=end\n';;
esac)");
  ProgressLog progress;
  ASSERT_TRUE(run_ffmpeg_attempts(ffmpeg, default_encoders(), convert_to(Format::Ogg), std::nullopt, CancelFlag{},
                                  progress.fn()));
  ASSERT_EQ(tools.calls("ffmpeg").size(), 2u);
  ASSERT_FALSE(progress.values.empty());
  EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()))
      << ::testing::PrintToString(progress.values);
  EXPECT_EQ(progress.values.back(), 1.0);
}

TEST_F(FakeFfmpegTest, PlainRunsRepeatTheSameListAndNeverSayUnreadable) {
  tools.install(
      "ffmpeg",
      R"(printf "[mov @ 0x1] moov atom not found\n/in.mp4: Invalid data found when processing input\n" >&2; exit 1)");
  const ArgList args = {"-hide_banner", "-nostdin", "-y", "-i", "/in.mp4", "-c:v", "bmp", "/o.bmp"};
  const auto r = run_ffmpeg_plain(tools.dirs(), args, CancelFlag{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), EngineError::failed("/in.mp4: Invalid data found when processing input"));
  EXPECT_EQ(tools.calls("ffmpeg"), std::vector<std::string>{"-hide_banner -nostdin -y -i /in.mp4 -c:v bmp /o.bmp"});
}

TEST(FfmpegRunner, MissingFfmpegIsNotFound) {
  FakeTools empty;
  const auto r = run_ffmpeg_with_fallbacks(empty.dirs(), [](const Encoders&) { return ArgList{}; }, std::nullopt,
                                           CancelFlag{}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "ffmpeg not found");
  EXPECT_EQ(run_ffmpeg_plain(empty.dirs(), {}, CancelFlag{}).error(), EngineError::not_found("ffmpeg"));
}

TEST(HardwareEncoderProbe, TriesEachListedEncoderInOrderAndFallsBackToSoftware) {
  ScopedEnv unset("KOV_SOFTWARE_ENCODE", std::nullopt);
  // The encoder listing as ffmpeg prints it: a legend, then flags, name and description.
  const std::string legend = "Encoders:\n V..... = Video\n ------\n";
  const std::string nvenc_qsv =
      legend +
      " V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)\n"
      " V..... h264_qsv             H.264 (Intel Quick Sync Video acceleration) (codec h264)\n"
      " V....D libx264              libx264 H.264 / AVC (codec h264)\n";
  struct Case {
    const char* name;
    std::optional<std::string> listing;  // none: the listing run fails
    const char* working;                 // the one encoder the fake can run, or none
    const char* expected;
    std::vector<const char*> probed;  // the -c:v of each probe run, in order
  };
  const Case cases[] = {
      {"no GPU, no listing", std::nullopt, nullptr, "libx264", {"h264_nvenc", "h264_qsv", "h264_amf", "h264_mf"}},
      {"first works", std::nullopt, "h264_nvenc", "h264_nvenc", {"h264_nvenc"}},
      {"Intel", std::nullopt, "h264_qsv", "h264_qsv", {"h264_nvenc", "h264_qsv"}},
      {"last works", std::nullopt, "h264_mf", "h264_mf", {"h264_nvenc", "h264_qsv", "h264_amf", "h264_mf"}},
      {"only listed ones are probed", nvenc_qsv, nullptr, "libx264", {"h264_nvenc", "h264_qsv"}},
      {"a listed one works", nvenc_qsv, "h264_qsv", "h264_qsv", {"h264_nvenc", "h264_qsv"}},
      {"an unlisted one is never tried", nvenc_qsv, "h264_mf", "libx264", {"h264_nvenc", "h264_qsv"}},
      {"nothing listed", legend, nullptr, "libx264", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    const auto ffmpeg = fake.dirs().dirs[0] / "ffmpeg";
    // The probe runs use a lavfi colour source, which the fake's prelude refuses; this fake
    // answers them itself.
    std::string script = "echo \"$*\" >> '" + (fake.path() / "ffmpeg.calls").string() + "'\n";
    if (c.listing) script += "case \"$*\" in *-encoders) printf '%s' '" + *c.listing + "'; exit 0;; esac\n";
    if (c.working) script += std::string("case \"$*\" in *\"-c:v ") + c.working + " \"*) exit 0;; esac\n";
    test::write_script(ffmpeg, script + "exit 1\n");
    EXPECT_EQ(detect_hw_encoder(ffmpeg), c.expected);
    const auto calls = fake.calls("ffmpeg");
    ASSERT_EQ(calls.size(), c.probed.size() + 1);
    // One listing first, then the probes.
    EXPECT_EQ(calls[0], "-hide_banner -encoders");
    for (std::size_t i = 0; i < c.probed.size(); ++i) {
      EXPECT_EQ(calls[i + 1], std::string("-hide_banner -nostdin -f lavfi -i color=black:s=256x256:d=0.1 -frames:v 1 "
                                          "-c:v ") +
                                  c.probed[i] + " -f null -");
    }
  }
}

TEST(HardwareEncoderProbe, EncoderListingGivesTheNamesOfItsRows) {
  EXPECT_EQ(parse_encoder_list("Encoders:\n V..... = Video\n A..... = Audio\n ------\n"
                               " V....D libx264              libx264 H.264 (codec h264)\n"
                               "\tA....D aac  AAC (Advanced Audio Coding)\n"
                               "\n V.S  broken row\n"),
            (std::set<std::string>{"libx264", "aac"}));
  EXPECT_TRUE(parse_encoder_list("").empty());
}

TEST(HardwareEncoderProbe, SoftwareSwitchSkipsTheProbeEvenWhenEmpty) {
  ScopedEnv empty("KOV_SOFTWARE_ENCODE", "");
  FakeTools fake;
  const auto ffmpeg = fake.install("ffmpeg", "exit 0");
  EXPECT_EQ(detect_hw_encoder(ffmpeg), "libx264");
  EXPECT_TRUE(fake.calls("ffmpeg").empty());
}

// The real ffmpeg: progress comes from its own progress output and moves before the end (VP9 over
// 3 s takes long enough for ffmpeg to report before its last line).
TEST(FfmpegRunnerReal, ProgressRisesFromARealRunAndEndsAtOne) {
  ScopedEnv software("KOV_SOFTWARE_ENCODE", "1");
  test::TempDir dir;
  const auto src = dir / "clip.mp4";
  ASSERT_TRUE(test::make_clip(src, test::clip(320, 240, 3.0)));
  ProgressLog progress;
  const ArgsBuilder plan = [&](const Encoders& e) {
    return ffmpeg_convert_args(src.string(), (dir / "out.webm").string(), Format::Webm, e);
  };
  const auto r = run_ffmpeg_with_fallbacks(test::system_tools(), plan, src, CancelFlag{}, progress.fn());
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_GE(progress.values.size(), 2u);
  EXPECT_EQ(progress.values.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
  EXPECT_TRUE(std::any_of(progress.values.begin(), progress.values.end(), [](double v) { return v > 0.0 && v < 1.0; }));
}

}  // namespace
}  // namespace kov::engines
