/*
 * Tests for fitting a share copy into a byte budget. audio_share_kbps picks a sound bitrate, and
 * share_plan splits a total bitrate between video and sound and picks the longest side.
 * ffmpeg_share_audio_args and ffmpeg_share_video_args then turn those numbers into commands. The
 * tables trace the budget formula bytes * 8 * 0.92 / seconds / 1000 through its clamps for zero,
 * negative, NaN and infinite durations.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "arg_words.hpp"
#include "kov/core/ffmpeg_plan.hpp"

namespace kov::core {
namespace {

using test::words;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The byte budget that most rows pass.
constexpr std::uint64_t kBudget = 25'000'000;

// Results stay within 32 to 128. A negative duration gives 128 like zero and NaN do, while an
// infinite one makes the rate 0 and clamps to 32. The uint64 maximum over 1e-300 s must clamp
// rather than overflow.
TEST(AudioShareKbps, ClampsTo32Through128) {
  struct Case {
    std::uint64_t bytes;
    double duration;
    std::uint32_t want;
  };
  const Case cases[] = {
      {kBudget, 0.0, 128},                           // 0 s counts as 0.1 s
      {1000, 600.0, 32},    {kBudget, 1800.0, 102},  // 25e6 * 8 * 0.92 / 1800 / 1000 = 102.2
      {kBudget, kNaN, 128},                          // NaN counts as 0.1 s
      {kBudget, -5.0, 128}, {kBudget, kInf, 32},
      {0, 60.0, 32},        {std::numeric_limits<std::uint64_t>::max(), 1e-300, 128},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audio_share_kbps(c.bytes, c.duration), c.want) << c.bytes << " B, " << c.duration << " s";
  }
}

// Sound gets 128 at 60 s and 48 at 600 s, and video gets the rest of the total with the fraction
// cut off: 3066.67 - 128 leaves 2938. Video is capped at 8000 and floored at 100. By total,
// max_side is 1920 at 2001 but 1280 at 1999, 854 at 999 and at 500, and 640 at 499.
TEST(SharePlan, Table) {
  struct Case {
    std::uint64_t bytes;
    double duration;
    bool audio;
    SharePlan want;
  };
  const Case cases[] = {
      {kBudget, 60.0, true, {2938, 128, 1920}},  // total 3066.67
      {kBudget, 600.0, true, {258, 48, 640}},    // total 306.67
      {kBudget, 60.0, false, {3066, 0, 1920}},   // no audio: video is the whole total
      {kBudget, 600.0, false, {306, 0, 640}},
      {kBudget, 0.0, false, {8000, 0, 1920}},  // total 230000, capped
      {kBudget, 0.0, true, {8000, 128, 1920}},
      {kBudget, kNaN, true, {8000, 128, 1920}},
      {kBudget, kInf, true, {100, 48, 640}},  // total 0: both floors
      {0, 10.0, false, {100, 0, 640}},
      // max_side boundaries: total = bytes * 8 * 0.92 / 1000 for a 1 s clip without sound.
      {271'604, 1.0, false, {1999, 0, 1280}},
      {271'875, 1.0, false, {2001, 0, 1920}},
      {135'734, 1.0, false, {999, 0, 854}},
      {67'935, 1.0, false, {500, 0, 854}},
      {67'800, 1.0, false, {499, 0, 640}},
  };
  for (const auto& c : cases) {
    const SharePlan got = share_plan(c.bytes, c.duration, c.audio);
    EXPECT_EQ(got, c.want) << c.bytes << " B, " << c.duration << " s, audio " << c.audio << ": got " << got.video_kbps
                           << "/" << got.audio_kbps << "/" << got.max_side;
  }
}

// frame() of the plan tests, repeated here so this file stands alone.
std::string frame(std::string_view extra, std::string_view muxer) {
  // Input and output are fixed as in and out, so a row gives only its options and muxer.
  return "-hide_banner -nostdin -y -i in " + std::string(extra) + " -f " + std::string(muxer) +
         " -progress pipe:1 -nostats out";
}

// Sound shares drop pictures with -vn. MP3 keeps libmp3lame, and each other target listed here
// becomes AAC in the ipod muxer.
TEST(ShareArgs, Audio) {
  EXPECT_EQ(ffmpeg_share_audio_args("in", "out", 96, Format::Mp3), words(frame("-vn -c:a libmp3lame -b:a 96k", "mp3")));
  for (Format f : {Format::M4a, Format::Wav, Format::Opus, Format::Aiff}) {
    EXPECT_EQ(ffmpeg_share_audio_args("in", "out", 32, f), words(frame("-vn -c:a aac -b:a 32k", "ipod")))
        << format_identifier(f);
  }
}

TEST(ShareArgs, Video) {
  // The longer side is capped at max_side: a landscape or square source limits its width, a
  // portrait one its height, and -2 makes the other side even and in proportion.
  const std::string_view scale1920 = "-vf scale='if(gte(iw,ih),min(1920,iw),-2)':'if(gte(iw,ih),-2,min(1920,ih))'";
  // maxrate is 1.5 times the video rate and bufsize twice it, so 2938 gives 4407 and 5876.
  EXPECT_EQ(
      ffmpeg_share_video_args("in", "out", {2938, 128, 1920}),
      words(frame(std::string(scale1920) + " -c:v libx264 -preset medium -b:v 2938k -maxrate 4407k -bufsize 5876k "
                                           "-pix_fmt yuv420p -c:a aac -b:a 128k -movflags +faststart",
                  "mp4")));
  // An audio_kbps of 0 replaces the AAC options with -an.
  EXPECT_EQ(
      ffmpeg_share_video_args("in", "out", {2938, 0, 1920}),
      words(frame(std::string(scale1920) + " -c:v libx264 -preset medium -b:v 2938k -maxrate 4407k -bufsize 5876k "
                                           "-pix_fmt yuv420p -an -movflags +faststart",
                  "mp4")));
  // The derived limits are computed wide enough not to wrap.
  EXPECT_EQ(ffmpeg_share_video_args("in", "out", {4294967295u, 0, 640}),
            words(frame("-vf scale='if(gte(iw,ih),min(640,iw),-2)':'if(gte(iw,ih),-2,min(640,ih))' "
                        "-c:v libx264 -preset medium -b:v 4294967295k -maxrate 6442450942k "
                        "-bufsize 8589934590k -pix_fmt yuv420p -an -movflags +faststart",
                        "mp4")));
}

}  // namespace
}  // namespace kov::core
