// Sound keeps its cover picture through every conversion and Compress whose format holds one
// (MP3, M4A, FLAC), byte for byte, in the one ffmpeg run the same sound without a cover takes; the
// formats that hold none (WAV, OGG, AIFF...) go without, as before.

#include <gtest/gtest.h>

#include <algorithm>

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

struct Streams {
  int audio = 0;
  int covers = 0;
  int films = 0;  // video that is no cover
};

Streams streams_of(const fs::path& file) {
  Streams counted;
  for (const test::ProbedStream& s : test::probe_streams(file).streams) {
    if (s.type == "audio") ++counted.audio;
    if (s.type == "video") ++(s.cover ? counted.covers : counted.films);
  }
  return counted;
}

bool holds_a_cover(Format f) { return f == Format::Mp3 || f == Format::M4a || f == Format::Flac; }

// The format an action writes a sound of `source` in.
Format written_format(Format source, const Action& action) {
  if (const auto* convert = std::get_if<act::Convert>(&action)) return convert->target;
  return source == Format::Mp3 ? Format::Mp3 : Format::M4a;  // Compress
}

class MediaCoversTest : public test::MediaSuite<MediaCoversTest> {
 protected:
  static void SetUpTestSuite() {
    ScopedEnv software("KOV_SOFTWARE_ENCODE", "1");
    src_ = new TempDir;
    const fs::path& dir = src_->path();
    // The cover carries its own metadata: where no cleaning is asked for, it goes on as it is.
    ASSERT_TRUE(
        test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=120x120", "-frames:v", "1", (dir / "cover.jpg").string()}));
    ASSERT_EQ(
        test::run_command({"exiftool", "-q", "-overwrite_original", "-Artist=Jane Roe", (dir / "cover.jpg").string()})
            .status,
        0);
    ASSERT_TRUE(
        test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x64", "-frames:v", "1", (dir / "cover.tiff").string()}));
    const auto with_cover = [&](const char* name, const char* picture) {
      return test::run_ffmpeg({"-f", "lavfi", "-i", "sine=d=2", "-i", (dir / picture).string(), "-map", "0", "-map",
                               "1", "-c:v", "copy", "-disposition:v", "attached_pic", (dir / name).string()});
    };
    for (const char* name : {"song.mp3", "song.m4a", "song.flac"}) ASSERT_TRUE(with_cover(name, "cover.jpg")) << name;
    ASSERT_TRUE(with_cover("tiff cover.flac", "cover.tiff"));
    // A film with sound and a cover: its frames never become a picture of the sound.
    ASSERT_TRUE(test::make_covered_film(dir / "film.mp4", dir / "cover.jpg", 2));
  }
};

// Every sound target the wheel offers, and Compress: the cover is there, as the source stores it,
// wherever the format holds one, and nowhere else; each job is one ffmpeg run whose progress only
// goes forward.
TEST_F(MediaCoversTest, SoundKeepsItsCoverWhereverTheFormatHoldsOne) {
  const std::string cover = test::read_file(source("cover.jpg"));
  test::LoggedTools logged(out_ / "tools");
  for (const char* name : {"song.mp3", "song.m4a", "song.flac", "film.mp4"}) {
    const Format format = *format_from_path(name);
    std::vector<Action> actions;
    for (const Format target : targets_for_format(format)) {
      if (format_kind(target) == FormatKind::Audio) actions.emplace_back(act::Convert{target});
    }
    if (format_kind(format) == FormatKind::Audio) actions.emplace_back(act::Compress{});
    ASSERT_GE(actions.size(), 2u);
    int n = 0;
    for (const Action& action : actions) {
      const Format written = written_format(format, action);
      SCOPED_TRACE(std::string(name) + ": " + action_title(action));
      const fs::path output = out_ / (std::string(name) + " " + std::to_string(n++));
      logged.clear_log();
      test::ProgressLog progress;
      const auto r =
          test::run_engine_on(logged.tools(), source(name), format, action, output, CancelFlag{}, progress.fn());
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(logged.calls().size(), 1u);
      EXPECT_TRUE(std::ranges::is_sorted(progress.values));
      ASSERT_FALSE(progress.values.empty());
      EXPECT_EQ(progress.values.back(), 1.0);
      const Streams streams = streams_of(output);
      EXPECT_EQ(streams.audio, 1);
      EXPECT_EQ(streams.films, 0);
      EXPECT_EQ(streams.covers, holds_a_cover(written) ? 1 : 0);
      if (holds_a_cover(written)) {
        EXPECT_EQ(test::cover_bytes(output, out_ / "cover"), cover);
      }
    }
  }
}

// A cover whose kind the target's container cannot hold (an M4A takes no TIFF) is left out; the
// sound is saved all the same, and formats that can hold it keep it.
TEST_F(MediaCoversTest, ACoverTheFormatCannotHoldIsLeftOut) {
  struct Case {
    Action action;
    int covers;
  };
  const Case cases[] = {{act::Convert{Format::M4a}, 0}, {act::Compress{}, 0}, {act::Convert{Format::Mp3}, 1}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(action_title(c.action));
    const fs::path output = out_ / ("tiff " + std::to_string(n++));
    test::ProgressLog progress;
    const auto r = test::run_engine_on(test::system_tools(), source("tiff cover.flac"), Format::Flac, c.action, output,
                                       CancelFlag{}, progress.fn());
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(std::ranges::is_sorted(progress.values));
    const Streams streams = streams_of(output);
    EXPECT_EQ(streams.audio, 1);
    EXPECT_EQ(streams.covers, c.covers);
  }
}

}  // namespace
}  // namespace kov::engines
