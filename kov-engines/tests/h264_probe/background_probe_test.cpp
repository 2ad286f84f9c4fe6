// The H.264 probe started at program start, in a process of its own: the choice is made once per
// process and this test must be the first to ask for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "fake_tools.hpp"
#include "kov/core/ffmpeg_plan.hpp"
#include "kov/engines/h264_probe.hpp"
#include "media_fixtures.hpp"
#include "runners/ffmpeg_runner.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using test::FakeTools;
using test::ScopedEnv;

bool has(const std::vector<std::string>& calls, std::string_view needle) {
  return std::any_of(calls.begin(), calls.end(),
                     [&](const std::string& c) { return c.find(needle) != std::string::npos; });
}

TEST(BackgroundH264Probe, OnlyJobsThatEncodeH264WaitForIt) {
  ScopedEnv unset("KOV_SOFTWARE_ENCODE", std::nullopt);
  FakeTools fake;
  const auto ffmpeg = fake.dirs().dirs[0] / "ffmpeg";
  const auto release = fake.path() / "release";
  // Lists nvenc and qsv. The nvenc probe holds until the test releases it (or gives up after
  // 30 s, which the calls show); qsv works; jobs succeed.
  test::write_script(ffmpeg,
                     "echo \"$*\" >> '" + (fake.path() / "ffmpeg.calls").string() +
                         "'\n"
                         "case \"$*\" in\n"
                         "  *-encoders) printf ' V....D h264_nvenc  NVENC\\n V..... h264_qsv  QSV\\n'; exit 0;;\n"
                         "  *\"-c:v h264_nvenc -f null\"*)\n"
                         "    i=0; while [ ! -e '" +
                         release.string() +
                         "' ]; do\n"
                         "      i=$((i+1)); [ $i -gt 600 ] && { echo gave-up >> '" +
                         (fake.path() / "ffmpeg.calls").string() +
                         "'; exit 1; }; sleep 0.05; done; exit 1;;\n"
                         "  *\"-c:v h264_qsv -f null\"*) exit 0;;\n"
                         "esac\n"
                         "exit 0\n");
  start_h264_encoder_probe(fake.dirs());
  start_h264_encoder_probe(fake.dirs());  // a second start probes nothing more

  const auto convert_to = [](Format target) {
    return [target](const Encoders& e) { return ffmpeg_convert_args("/src/in.mov", "/out/o", target, e); };
  };
  // An MP3 and a WebM job run while the probe is still held.
  for (Format target : {Format::Mp3, Format::Webm}) {
    const auto r = run_ffmpeg_with_fallbacks(fake.dirs(), convert_to(target), std::nullopt, CancelFlag{}, {});
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  EXPECT_FALSE(has(fake.calls("ffmpeg"), "gave-up"));
  EXPECT_TRUE(has(fake.calls("ffmpeg"), "-c:a libmp3lame"));
  EXPECT_TRUE(has(fake.calls("ffmpeg"), "-c:v libvpx-vp9"));

  // An MP4 job needs the answer: it waits for the probe and starts with its choice.
  test::write_file(release, "");
  const auto mp4 = run_ffmpeg_with_fallbacks(fake.dirs(), convert_to(Format::Mp4), std::nullopt, CancelFlag{}, {});
  ASSERT_TRUE(mp4.has_value()) << mp4.error().display();
  const auto calls = fake.calls("ffmpeg");
  EXPECT_FALSE(has(calls, "gave-up"));
  EXPECT_TRUE(has(calls, "-c:v h264_qsv -global_quality"));
  // One listing and the two listed encoders, once for the whole process.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "-hide_banner -encoders"), 1);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.find("color=black") != std::string::npos; }),
            2);
  EXPECT_FALSE(has(calls, "h264_amf"));
  EXPECT_FALSE(has(calls, "h264_mf"));
}

}  // namespace
}  // namespace kov::engines
