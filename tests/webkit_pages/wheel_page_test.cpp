// The wheel page in the program's own wheel window: it runs under the policy, draws the segments
// of "wheel:open" with their hover, stamp and dimming, and reports the painted frame.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "page_session.hpp"
#include "pixel_kinds.hpp"
#include "wheel/wheel_payload.hpp"
#include "window_capture.hpp"

using namespace std::chrono_literals;
using namespace kov::webkit_pages;

namespace {

constexpr int kLeft = 40, kTop = 40;

// The light scheme's colours, as the page composes them on a see-through window.
constexpr Rgba kPaper{251, 247, 241, 240};           // the disc
constexpr Rgba kRestingSegment{242, 238, 232, 242};  // the segment tint over the disc
constexpr Rgba kHoverFill{0xD9, 0x3C, 0x24, 255};
constexpr Rgba kStampFill{0xE8, 0x45, 0x2C, 255};
constexpr Rgba kHub{254, 254, 253, 254};
constexpr int kTolerance = 4;

// The point at radius r and angle `degrees` clockwise from 12 o'clock, in window pixels.
std::pair<int, int> polar(double r, double degrees) {
  const double a = degrees * std::numbers::pi / 180;
  return {int(std::lround(160 + r * std::sin(a))), int(std::lround(160 - r * std::cos(a)))};
}

Box around(int cx, int cy, int width, int height) { return {cx - width / 2, cy - height / 2, width, height}; }

}  // namespace

TEST(WheelPage, DrawsTheOpenedWheelAndReportsThePaint) {
  KOV_REQUIRE_DISPLAY();
  auto started = PageSession::start();
  ASSERT_TRUE(started) << started.error();
  PageSession& session = **started;
  session.answer("wheel_painted", [](const kov::desktop::CommandCall&) { return Answer{}; });

  auto opened = session.open_tool_window("wheel");
  ASSERT_TRUE(opened) << opened.error();

  // As the shell opens it: on screen, shown without activation, then the payload. Four slots put
  // one at each quarter: 0 up (hovered), 1 right, 2 down (stamped), 3 left (dimmed).
  session.desk().move_window("wheel", kLeft, kTop);
  session.desk().show_no_activate("wheel");
  kov::app::WheelPayload payload{"actions",
                                 {"Compress for Sharing", "Remove Metadata", "Add Background", "Transcribe"},
                                 "3 FILES",
                                 {std::nullopt, std::nullopt, std::nullopt, "Needs ffmpeg"}};
  session.desk().emit_to("wheel", "wheel:open", kov::app::wheel_payload_json(payload));
  session.desk().emit_to("wheel", "wheel:hover", "0");
  session.desk().emit_to("wheel", "wheel:dropped", "2");
  ASSERT_TRUE(pump_until([&] { return !session.calls_named("wheel_painted").empty(); }, 20s))
      << "wheel.js never reported a painted frame\n"
      << describe(session.problems());

  const auto [up_x, up_y] = polar(130, 0);
  const auto [down_x, down_y] = polar(130, 180);
  auto result = capture_settled(
      session.toplevel("wheel"),
      [&](const Shot& s) {
        return near(s.at(up_x, up_y), kHoverFill, kTolerance) && near(s.at(down_x, down_y), kStampFill, kTolerance);
      },
      20s);
  ASSERT_TRUE(result.shot) << "the wheel window was never mapped";
  const Shot& shot = *result.shot;
  auto saved = shot.save_png(screenshot_path("wheel"));
  EXPECT_TRUE(saved) << saved.error();
  ASSERT_TRUE(result.settled) << "the wheel never showed its hovered and stamped segments: see "
                              << screenshot_path("wheel") << "\n"
                              << describe(session.problems());
  ASSERT_EQ(shot.width(), 320);
  ASSERT_EQ(shot.height(), 320);

  // Only the disc is seen: the square's corners stay see-through, the rim is the disc's paper.
  for (auto [x, y] : {std::pair{2, 2}, {317, 2}, {2, 317}, {317, 317}})
    EXPECT_TRUE(see_through(shot.at(x, y))) << x << "," << y << ": " << hex(shot.at(x, y));
  for (double degrees : {45.0, 135.0, 225.0, 315.0}) {
    const auto [x, y] = polar(148, degrees);
    EXPECT_TRUE(near(shot.at(x, y), kPaper, kTolerance)) << "rim at " << degrees << "°: " << hex(shot.at(x, y));
  }

  // The segments, away from their labels.
  for (double degrees : {-30.0, 0.0, 30.0})
    EXPECT_TRUE(near(shot.at(polar(130, degrees).first, polar(130, degrees).second), kHoverFill, kTolerance))
        << "hovered slot at " << degrees << "°";
  for (double degrees : {150.0, 180.0, 210.0})
    EXPECT_TRUE(near(shot.at(polar(130, degrees).first, polar(130, degrees).second), kStampFill, kTolerance))
        << "stamped slot at " << degrees << "°";
  for (double degrees : {60.0, 120.0, 240.0, 300.0}) {
    const auto [x, y] = polar(130, degrees);
    EXPECT_TRUE(near(shot.at(x, y), kRestingSegment, kTolerance))
        << "resting slot at " << degrees << "°: " << hex(shot.at(x, y));
  }
  // Between the segments and the hub, a band of bare disc.
  const auto [band_x, band_y] = polar(58, 0);
  EXPECT_TRUE(near(shot.at(band_x, band_y), kPaper, kTolerance)) << hex(shot.at(band_x, band_y));

  // Labels at radius 104: white on the hovered slot, ink on the resting and stamped ones, faded
  // (never full ink) on the dimmed one.
  EXPECT_GT(shot.count(around(160, 56, 60, 16), white), 25) << "\"Share\" on the hovered slot";
  EXPECT_GT(shot.count(around(264, 160, 60, 16), ink), 25) << "\"Clean\" on the resting slot";
  EXPECT_GT(shot.count(around(160, 264, 140, 16), ink), 40) << "\"Add Background\" on the stamped slot";
  EXPECT_GT(shot.count(around(56, 160, 90, 16), faded_ink), 25) << "\"Transcribe\" on the dimmed slot";
  EXPECT_EQ(shot.count(around(56, 160, 90, 16), ink), 0) << "the dimmed label is drawn at full ink";

  // The hub: its fill, the gradient mark, the ring name above and the caption below in faded ink.
  EXPECT_TRUE(near(shot.at(130, 200), kHub, kTolerance)) << hex(shot.at(130, 200));
  EXPECT_GT(shot.count(around(160, 160, 60, 30), mark_orange), 60) << "the \"Kov\" mark";
  EXPECT_GT(shot.count(around(160, 134, 70, 12), faded_ink), 15) << "\"ACTIONS\"";
  EXPECT_GT(shot.count(around(160, 182, 70, 12), faded_ink), 15) << "\"3 FILES\"";

  EXPECT_EQ(session.calls_named("wheel_painted").size(), 1u) << "one report per opening";
  EXPECT_EQ(session.calls().size(), session.calls_named("wheel_painted").size());
  EXPECT_TRUE(session.problems().empty()) << describe(session.problems());
}
