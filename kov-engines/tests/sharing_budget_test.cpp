// Compress for Sharing keeps its budget: an animated GIF comes back within it, every frame and its
// timing kept, or the job says it cannot be made to fit, as does any other file; and a transparent picture is shared as
// a smaller PNG rather than "already optimized".

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "actions/sharing_fit.hpp"
#include "actions/sharing_ladder.hpp"
#include "image_fixtures.hpp"
#include "kov/core/actions.hpp"
#include "kov/engines/convert_file.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

using namespace kov::test;
namespace fs = std::filesystem;

class SharingBudgetTest : public ::testing::Test {
 protected:
  SharingBudgetTest() {
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "in");
  }
  ~SharingBudgetTest() override { EXPECT_TRUE(names_in(dir_ / "tmp").empty()) << "a work folder was left behind"; }

  EngineEnv env() const { return EngineEnv{system_tools(), dir_ / "Downloads", dir_ / "tmp"}; }

  // in/<name>.gif: ffmpeg's test pattern, every frame stored whole, delays of 100 ms; with `noise`
  // its moving pattern under noise that changes every frame, so that every frame holds many
  // colours and little repeats.
  fs::path animation(const std::string& name, const std::string& size, int frames, bool noise) const {
    const fs::path gif = dir_ / "in" / (name + ".gif");
    const std::string source =
        noise ? "testsrc2=size=" + size + ":rate=10,noise=alls=30:allf=t" : "testsrc=size=" + size + ":rate=10";
    const auto r = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", source, "-frames:v",
                                std::to_string(frames), "-gifflags", "-transdiff", "-y", gif.string()});
    if (r.status != 0) std::abort();
    return gif;
  }

  // The one output of a finished job, or none when the job ended "already optimized".
  static std::optional<fs::path> published(const FileOutcome& outcome) {
    if (outcome.kind == FileOutcome::Kind::AlreadyOptimized) return std::nullopt;
    if (outcome.outputs.size() != 1) std::abort();
    return outcome.outputs.front();
  }

  TempDir dir_;
  CancelFlag cancel_;
};

// Budgets from generous to impossible, for an animation no larger than the ladder's last size and
// one larger than it: every result fits, keeps every frame, its delays and its loop; a budget
// nothing can meet is an error that says so, with nothing written.
TEST_F(SharingBudgetTest, AnimationsFitTheirBudgetOrTheJobSaysTheyCannot) {
  const fs::path small = animation("small", "320x240", 8, true);
  const fs::path large = animation("large", "840x630", 2, false);

  // What Compress makes of the small one: sharing under a budget a little below it, as a user
  // found, must go further down.
  const auto compressed = convert_file(env(), small, act::Compress{}, cancel_, {});
  ASSERT_TRUE(compressed.has_value()) << compressed.error().display();
  std::uint64_t compress_size = fs::file_size(small);
  if (const auto out = published(*compressed)) {
    compress_size = fs::file_size(*out);
    fs::remove(*out);
  }

  struct Case {
    fs::path source;
    std::uint64_t budget;
    bool must_fit;  // a budget this ladder is sure to meet
  };
  const std::uint64_t small_size = fs::file_size(small);
  const std::uint64_t large_size = fs::file_size(large);
  const Case cases[] = {
      {small, 25'000'000, true},
      {small, small_size - 1, true},
      {small, compress_size * 88 / 100, true},
      {small, small_size / 4, true},
      {small, small_size / 10, true},
      {small, 1'000, false},
      {large, large_size / 2, true},
      {large, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.filename().string() + " budget " + std::to_string(c.budget));
    const auto outcome = convert_file(env(), c.source, act::CompressForSharing{c.budget}, cancel_, {});
    if (!outcome) {
      EXPECT_FALSE(c.must_fit) << outcome.error().display();
      EXPECT_EQ(outcome.error(), does_not_fit_error(c.source, c.budget));
    } else if (const auto out = published(*outcome)) {
      EXPECT_EQ(out->extension(), ".gif");
      EXPECT_LE(fs::file_size(*out), c.budget);
      EXPECT_EQ(header_field(*out, "n-pages"), header_field(c.source, "n-pages"));
      EXPECT_EQ(header_field(*out, "delay"), header_field(c.source, "delay"));
      EXPECT_EQ(header_field(*out, "loop"), header_field(c.source, "loop"));
      fs::remove(*out);
    } else {
      // Nothing smaller than the source was made; only a budget above the source allows that.
      EXPECT_GE(c.budget, fs::file_size(c.source));
    }
    EXPECT_EQ(names_in(dir_ / "in"), (std::set<std::string>{"large.gif", "small.gif"}));
  }
  // A budget nothing can meet is said in the user's units.
  EXPECT_EQ(does_not_fit_error(small, 1'000).display(), "Can't fit small.gif into 1 KB");
  EXPECT_EQ(does_not_fit_error(small, 25'000'000).display(), "Can't fit small.gif into 25 MB");
  EXPECT_EQ(does_not_fit_error(small, 138'758).display(), "Can't fit small.gif into 138758 bytes");
}

// What the engines cannot bring under the budget is said, whatever the kind of file: a picture, a
// video at its lowest bitrate, a sound at its lowest, none of them is handed over too large.
TEST_F(SharingBudgetTest, EveryKindOfFileThatCannotFitIsSaidAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> make;  // ffmpeg's arguments between the input and the output
    std::uint64_t budget;
  };
  const Case cases[] = {
      {"photo.jpg", {"-f", "lavfi", "-i", "testsrc2=size=640x480,noise=alls=30", "-frames:v", "1"}, 1},
      {"clip.mp4",
       {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3,noise=alls=30:allf=t", "-f", "lavfi", "-i",
        "sine=duration=3", "-pix_fmt", "yuv420p", "-shortest"},
       2'000},
      {"tone.wav", {"-f", "lavfi", "-i", "sine=duration=5"}, 2'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir_ / "in" / c.name;
    std::vector<std::string> args = {"ffmpeg", "-v", "error"};
    args.insert(args.end(), c.make.begin(), c.make.end());
    args.insert(args.end(), {"-y", source.string()});
    ASSERT_EQ(run_command(args).status, 0);
    ASSERT_GT(fs::file_size(source), c.budget);
    const auto outcome = convert_file(env(), source, act::CompressForSharing{c.budget}, cancel_, {});
    ASSERT_FALSE(outcome.has_value()) << "handed over " << fs::file_size(outcome->outputs.at(0));
    EXPECT_EQ(outcome.error(), does_not_fit_error(source, c.budget));
    EXPECT_EQ(names_in(dir_ / "in"), std::set<std::string>{c.name});
    fs::remove(source);
  }
}

// The animation's tries: the size steps at Compress's colours, then fewer colours and smaller
// frames by turns, never a try larger than the one before and never the same one twice.
TEST(AnimationRungs, GoDownFromTheAnimationsOwnSize) {
  using R = AnimationRung;
  EXPECT_EQ(animation_rungs(400),
            (std::vector<R>{{400, 7}, {400, 6}, {400, 5}, {400, 4}, {320, 4}, {240, 4}, {160, 3}}));
  EXPECT_EQ(animation_rungs(1000),
            (std::vector<R>{
                {1000, 7}, {800, 7}, {800, 6}, {640, 6}, {640, 5}, {480, 5}, {480, 4}, {320, 4}, {240, 4}, {160, 3}}));
  EXPECT_EQ(animation_rungs(100), (std::vector<R>{{100, 7}, {100, 6}, {100, 5}, {100, 4}, {100, 3}}));
  EXPECT_EQ(animation_rungs(2560).size(), 14u);
}

// An 800 x 600 photo with a transparent surround, stored at the PNG's highest compression: sharing
// writes a palette PNG, as Compress does, far smaller than the source and with its transparency.
TEST_F(SharingBudgetTest, ATransparentPictureIsSharedSmaller) {
  const fs::path drawn = dir_ / "drawn.png";
  ASSERT_EQ(run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=800x600", "-frames:v", "1", "-vf",
                         "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(hypot(X-400,Y-300),250),255,0)'",
                         "-y", drawn.string()})
                .status,
            0);
  const fs::path src = dir_ / "in" / "cutout.png";
  ASSERT_EQ(run_command({"vips", "pngsave", drawn.string(), src.string(), "--compression", "9"}).status, 0);
  ASSERT_EQ(header_field(src, "bands"), "4");

  for (const Action& action : {Action{act::CompressForSharing{25'000'000}}, Action{act::Compress{}}}) {
    SCOPED_TRACE(action_title(action));
    const auto outcome = convert_file(env(), src, action, cancel_, {});
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    const auto out = published(*outcome);
    ASSERT_TRUE(out.has_value()) << "already optimized";
    EXPECT_EQ(out->extension(), ".png");
    EXPECT_LT(fs::file_size(*out), fs::file_size(src) / 2);
    EXPECT_EQ(header_field(*out, "width"), "800");
    EXPECT_EQ(pixel_at(*out, 0, 0).back(), 0);        // transparent corner
    EXPECT_EQ(pixel_at(*out, 400, 300).back(), 255);  // opaque middle
    fs::remove(*out);
  }
}

}  // namespace
}  // namespace kov::engines
