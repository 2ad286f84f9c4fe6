// The toast page in the program's own toast window: it runs under the policy and draws the card
// of a running batch from "toast:update".
#include <gtest/gtest.h>

#include "page_session.hpp"
#include "pixel_kinds.hpp"
#include "toast/toast_payload.hpp"
#include "window_capture.hpp"

using namespace std::chrono_literals;
using namespace kov::webkit_pages;

namespace {

constexpr int kLeft = 400, kTop = 40;

constexpr Rgba kPaper{251, 247, 241, 240};
constexpr Rgba kAccent{0xE8, 0x45, 0x2C, 255};
constexpr Rgba kTrack{227, 221, 217, 242};  // the hairline track over the paper
constexpr int kTolerance = 4;

// The bar is 2 px high, 6 px under the second line; its row is found rather than assumed.
constexpr Box kBarArea{60, 50, 270, 14};

bool accent(Rgba c) { return near(c, kAccent, kTolerance); }
bool track(Rgba c) { return near(c, kTrack, kTolerance); }

}  // namespace

TEST(ToastPage, DrawsTheCardOfARunningBatch) {
  KOV_REQUIRE_DISPLAY();
  auto started = PageSession::start();
  ASSERT_TRUE(started) << started.error();
  PageSession& session = **started;

  auto opened = session.open_tool_window("toast");
  ASSERT_TRUE(opened) << opened.error();

  // As a batch starts: placed, shown without activation, then its progress.
  session.desk().move_window("toast", kLeft, kTop);
  session.desk().show_no_activate("toast");
  kov::app::ToastPayload payload;
  payload.title = "Converting to JPG";
  payload.completed = 2;
  payload.total = 5;
  payload.progress = 0.4;
  payload.running = true;
  session.desk().emit_to("toast", "toast:update", kov::app::toast_payload_json(payload));

  auto result = capture_settled(
      session.toplevel("toast"), [](const Shot& s) { return s.count(kBarArea, accent) > 0; }, 20s);
  ASSERT_TRUE(result.shot) << "the toast window was never mapped";
  const Shot& shot = *result.shot;
  auto saved = shot.save_png(screenshot_path("toast"));
  EXPECT_TRUE(saved) << saved.error();
  ASSERT_TRUE(result.settled) << "the card never showed its progress: see " << screenshot_path("toast") << "\n"
                              << describe(session.problems());
  ASSERT_EQ(shot.width(), 376);
  ASSERT_EQ(shot.height(), 80);

  // The 360 x 64 card on its paper, 8 px inside a window that is see-through around it (but for
  // a faint shadow).
  EXPECT_TRUE(near(shot.at(250, 16), kPaper, kTolerance)) << hex(shot.at(250, 16));
  EXPECT_TRUE(near(shot.at(188, 68), kPaper, kTolerance)) << hex(shot.at(188, 68));
  EXPECT_LT(shot.at(1, 1).a, 40) << hex(shot.at(1, 1));
  EXPECT_LT(shot.at(374, 1).a, 40) << hex(shot.at(374, 1));

  // Left to right: the mark, the title in ink, "2 / 5" in faded ink, the cancel cross.
  EXPECT_GT(shot.count({14, 28, 44, 24}, mark_orange), 30) << "the \"Kov\" mark";
  EXPECT_GT(shot.count({66, 20, 160, 18}, ink), 80) << "the title";
  EXPECT_GT(shot.count({66, 38, 40, 16}, faded_ink), 10) << "the count";
  EXPECT_EQ(shot.count({66, 38, 40, 16}, ink), 0) << "the count is drawn in full ink";
  EXPECT_GT(shot.count({325, 26, 30, 28}, faded_ink), 10) << "the cancel button";

  // The bar: 40 % of the track in the accent, the rest still the track.
  const Box fill = shot.bounds(kBarArea, accent);
  const Box bar_track = shot.bounds(kBarArea, track);
  ASSERT_GT(fill.width, 0);
  EXPECT_EQ(fill.height, 2);
  EXPECT_GE(fill.y, kBarArea.y);
  EXPECT_LT(fill.y + fill.height, kBarArea.y + kBarArea.height);
  const int whole = bar_track.x + bar_track.width - fill.x;
  EXPECT_NEAR(double(fill.width) / whole, 0.4, 0.02) << "fill " << fill.width << " of " << whole << " px";
  EXPECT_EQ(bar_track.y, fill.y) << "the track and the fill are one bar";

  EXPECT_TRUE(session.calls().empty()) << "the toast sends nothing unless clicked";
  EXPECT_TRUE(session.problems().empty()) << describe(session.problems());
}
