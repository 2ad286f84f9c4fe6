// Damaged sources never become a "Saved" output, however the tools end: a PNG cut in half, a GIF
// with one broken frame, and libvips runs that exit 0 although a read stopped short. And a save
// that fails for reasons of its own is reported as that, not as an unreadable source.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "actions/image_actions.hpp"
#include "engine_run.hpp"
#include "image_fixtures.hpp"
#include "kov/core/actions.hpp"
#include "kov/engines/convert_file.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using namespace kov::test;
namespace fs = std::filesystem;

class DamagedSourceTest : public ::testing::Test {
 protected:
  DamagedSourceTest() { fs::create_directories(dir_ / "tmp"); }
  ~DamagedSourceTest() override { EXPECT_TRUE(names_in(dir_ / "tmp").empty()) << "a work folder was left behind"; }

  // Each action on the damaged source, `runs` times (libvips' outcome varies from run to run): always
  // "Can't read {name}", and nothing left beside the source.
  void expect_unreadable_every_time(const fs::path& source, std::initializer_list<Action> actions, int runs) {
    const EngineEnv env{tools_, dir_ / "Downloads", dir_ / "tmp"};
    const std::string name = source.filename().string();
    for (const Action& action : actions) {
      for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(action_title(action) + " run " + std::to_string(run));
        const auto outcome = convert_file(env, source, action, cancel_, {});
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().display(), "Can't read " + name);
        EXPECT_EQ(names_in(source.parent_path()), (std::set<std::string>{name}));
      }
    }
  }

  // A noisy PNG large enough to be stored in many chunks, cut in half.
  fs::path cut_png() {
    const fs::path noise = dir_ / "noise.v";
    const fs::path whole = dir_ / "whole.png";
    if (run_command({"vips", "gaussnoise", noise.string(), "600", "400"}).status != 0 ||
        run_command({"vips", "cast", noise.string(), whole.string(), "uchar"}).status != 0) {
      std::abort();
    }
    fs::create_directories(dir_ / "photos");
    const fs::path cut = dir_ / "photos" / "cut.png";
    const std::string bytes = read_file(whole);
    write_file(cut, bytes.substr(0, bytes.size() / 2));
    return cut;
  }

  // Four frames of 64 x 48, one of them (the third unless told) with its image data overwritten
  // with codes that do not decode.
  fs::path broken_gif(int broken_frame = 3) {
    const fs::path gif = dir_ / "four.gif";
    if (run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=4:duration=1", "-gifflags",
                     "-transdiff", "-y", gif.string()})
            .status != 0) {
      std::abort();
    }
    std::string bytes = read_file(gif);
    std::size_t at = 13;
    const auto flags = static_cast<std::uint8_t>(bytes[10]);
    if ((flags & 0x80) != 0) at += 3u * (2u << (flags & 7));
    const auto skip_sub_blocks = [&] {
      while (bytes[at] != 0) at += static_cast<std::uint8_t>(bytes[at]) + 1u;
      ++at;
    };
    int frame = 0;
    while (at < bytes.size() && bytes[at] != 0x3B) {
      if (bytes[at] == 0x21) {  // an extension
        at += 2;
        skip_sub_blocks();
        continue;
      }
      if (bytes[at] != 0x2C) std::abort();
      const auto local = static_cast<std::uint8_t>(bytes[at + 9]);
      at += 10;
      if ((local & 0x80) != 0) at += 3u * (2u << (local & 7));
      const std::size_t data = at + 1;  // after the LZW code size
      if (++frame == broken_frame) {
        for (std::size_t i = data + 1; i < data + 40 && i < bytes.size(); ++i) bytes[i] = '\xFF';
      }
      at = data;
      skip_sub_blocks();
    }
    if (frame != 4) std::abort();
    fs::create_directories(dir_ / "anims");
    const fs::path broken = dir_ / "anims" / fmt::format("broken{}.gif", broken_frame);
    write_file(broken, bytes);
    return broken;
  }

  // The engines' environment with these tools, its work folders in the test's own temporary folder.
  EngineEnv env_with(ToolDirs tools) const { return EngineEnv{std::move(tools), "Downloads", dir_ / "tmp"}; }

  TempDir dir_;
  ToolDirs tools_ = system_tools();
  CancelFlag cancel_;
};

// Cut in half, to BMP (decoded, then ffmpeg) and AVIF (one run, then steps): never "Saved", in
// twenty tries each (libvips 8.14 sometimes exits 0 here), and nothing left beside the source.
TEST_F(DamagedSourceTest, APngCutInHalfIsUnreadableEveryTime) {
  expect_unreadable_every_time(cut_png(), {act::Convert{Format::Bmp}, act::Convert{Format::Avif}}, 20);
}

// The run that reads the source exits 0 but says a read stopped short, as libvips 8.14 does now and
// then: in one run, in steps, and for every frame.
TEST_F(DamagedSourceTest, AReadThatStoppedShortFailsWhateverTheExitStatus) {
  LoggedTools fake(dir_ / "tools", true,
                   "case \"$1\" in autorot|copy|webpsave) \"$(dirname \"$0\")/real-vips\" \"$@\"; "
                   "echo '(vips:1): VIPS-WARNING **: 10:00:00.000: not enough data' >&2; exit 0;; esac\n");
  write_script(dir_ / "tools" / "real-vips", "exec vips \"$@\"\n");
  const fs::path png = make_image(dir_.path(), "photo", Format::Png, Look::Opaque);
  const auto gif = make_three_frame_gif(dir_.path());
  struct Case {
    fs::path source;
    Format format;
    Format target;
  };
  for (const Case& c : {Case{png, Format::Png, Format::Webp}, Case{png, Format::Png, Format::Bmp},
                        Case{png, Format::Png, Format::Pdf}, Case{gif, Format::Gif, Format::Webp}}) {
    SCOPED_TRACE(std::string(format_identifier(c.target)));
    const auto done =
        image_action(env_with(fake.tools()), c.source, c.format, act::Convert{c.target}, dir_ / "out", cancel_);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), unreadable_error(c.source));
  }
}

// One frame that cannot be decoded, to WebP and Remove Metadata (every frame kept): "Can't read",
// never a saved animation short of a frame.
TEST_F(DamagedSourceTest, AGifWithABrokenFrameIsUnreadable) {
  expect_unreadable_every_time(broken_gif(), {act::Convert{Format::Webp}, act::RemoveMetadata{}}, 5);
}

// Compress and Compress for Sharing, whose output is already not the source's every pixel, keep
// the frames before the broken one, with their delays, rather than refuse the file; a GIF whose
// first frame is broken has nothing to keep and stays "Can't read".
TEST_F(DamagedSourceTest, LossyActionsKeepTheFramesBeforeABrokenOne) {
  const EngineEnv env{tools_, dir_ / "Downloads", dir_ / "tmp"};
  const fs::path third = broken_gif(3);
  const fs::path first = broken_gif(1);
  std::string delays = header_field(third, "delay");
  delays = delays.substr(0, delays.find(' ', delays.find(' ') + 1));  // the first two
  for (const Action& action : {Action{act::Compress{}}, Action{act::CompressForSharing{25'000'000}}}) {
    SCOPED_TRACE(action_title(action));
    const auto kept = convert_file(env, third, action, cancel_, {});
    ASSERT_TRUE(kept.has_value()) << kept.error().display();
    if (kept->kind != FileOutcome::Kind::AlreadyOptimized) {
      ASSERT_EQ(kept->outputs.size(), 1u);
      const fs::path out = kept->outputs.front();
      EXPECT_EQ(header_field(out, "n-pages"), "2");
      EXPECT_EQ(header_field(out, "delay"), delays);
      EXPECT_EQ(header_field(out, "width"), "64");
      fs::remove(out);
    }
    const auto refused = convert_file(env, first, action, cancel_, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), unreadable_error(first));
    EXPECT_EQ(names_in(dir_ / "anims"), (std::set<std::string>{"broken1.gif", "broken3.gif"}));
  }
}

// A saver that exits 0 with a frame missing (as libvips' animated save sometimes does after a frame
// failed to load) is caught by counting the output's frames; also by Compress, which keeps only
// frames that do not read, and these all do.
TEST_F(DamagedSourceTest, AnAnimationShortOfAFrameIsNotSaved) {
  // This vips reads only three of the source's frames when it saves.
  LoggedTools fake(dir_ / "tools", true,
                   "case \"$1\" in webpsave|gifsave) src=$(printf '%s' \"$2\" | sed 's/\\[n=-1,/[n=3,/'); "
                   "op=$1; shift 2; exec \"$(dirname \"$0\")/real-vips\" $op \"$src\" \"$@\";; esac\n");
  write_script(dir_ / "tools" / "real-vips", "exec vips \"$@\"\n");
  const fs::path gif = dir_ / "anim.gif";
  ASSERT_EQ(run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=40x30:rate=4:duration=1", "-y",
                         gif.string()})
                .status,
            0);
  for (const Action& action : {Action{act::Convert{Format::Webp}}, Action{act::Compress{}}}) {
    SCOPED_TRACE(action_title(action));
    const auto done = image_action(env_with(fake.tools()), gif, Format::Gif, action, dir_ / "out", cancel_);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), unreadable_error(gif));
  }
}

// A save that fails for reasons of its own, after one run that loaded and saved, is reported in the
// saver's words (the steps tell it apart from an unreadable source); one that cannot write its
// output is reported at once.
TEST_F(DamagedSourceTest, SavesThatFailAreNotUnreadableSources) {
  const fs::path wide = dir_ / "wide.png";
  const fs::path black = dir_ / "black.v";
  ASSERT_EQ(run_command({"vips", "black", black.string(), "20000", "8", "--bands", "3"}).status, 0);
  ASSERT_EQ(run_command({"vips", "copy", black.string(), wide.string()}).status, 0);
  const auto too_wide =
      image_action(env_with(tools_), wide, Format::Png, act::Convert{Format::Webp}, dir_ / "out", cancel_);
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error().display(), "Conversion failed: webpsave: image too large");

  const fs::path png = make_image(dir_.path(), "photo", Format::Png, Look::Opaque);
  const auto gif = make_three_frame_gif(dir_.path());
  struct Case {
    fs::path source;
    Format format;
    Action action;
  };
  for (const Case& c : {Case{png, Format::Png, act::Convert{Format::Jpg}}, Case{png, Format::Png, act::Compress{}},
                        Case{gif, Format::Gif, act::Convert{Format::Webp}}}) {
    const auto full = image_action(env_with(tools_), c.source, c.format, c.action, "/dev/full", cancel_);
    ASSERT_FALSE(full.has_value());
    EXPECT_TRUE(full.error().display().starts_with("Conversion failed: ")) << full.error().display();
  }
}

}  // namespace
}  // namespace kov::engines
