/*
 * Checks how the wheel window is opened, placed, hidden and reported around its state.
 * `open_wheel` moves and shows the window, bumps `wheel_id` and arms a 150 ms probe that hides the
 * wheel unless a file drag entered. Hide timers and probes run on the fixture's virtual clock.
 * They leave a wheel alone once it has been opened again after they were armed. `wheel_top_left`
 * is checked on its own for centring and saturation, and `wheel_painted` for latency logging and
 * posting editor preparation.
 */
#include "wheel/wheel_window.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "wheel/wheel_painted.hpp"
#include "wheel_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using kov::app::WheelPhase;
using kov::core::WheelRing;
using kov::desktop::Monitor;
using kov::desktop::PointF;
using kov::desktop::PointI;
using Strings = std::vector<std::string>;

class WheelWindow : public ::testing::Test, public kov::test::WheelFixture {};

TEST_F(WheelWindow, AProbeNoFileDragEntersHidesAfter150Ms) {
  kov::app::open_wheel(app(), WheelRing::Actions, PointF{1000, 500});
  EXPECT_EQ(state().phase, WheelPhase::Probing);
  EXPECT_EQ(state().ring, WheelRing::Actions);
  // The window is 320 logical pixels across, so at scale 1 it sits 160 up and left of the point:
  // 1000 − 160 = 840 and 500 − 160 = 340.
  EXPECT_EQ(window_calls(), (Strings{"move wheel 840 340", "show_no_activate wheel nudge"}));
  EXPECT_TRUE(desk.window("wheel")->visible);

  advance(149ms);
  EXPECT_EQ(state().phase, WheelPhase::Probing);
  EXPECT_TRUE(wheel_events().empty());

  // The probe fires exactly 150 ms after the opening.
  advance(1ms);
  EXPECT_EQ(state().phase, WheelPhase::Hidden);
  EXPECT_EQ(wheel_events(), Strings{"wheel:hide null"});
  EXPECT_EQ(log_messages(), Strings{"probe: no file drag entered the wheel, hiding"});
  EXPECT_FALSE(desk.window("wheel")->visible);
}

TEST_F(WheelWindow, AProbeThatAFileDragEnteredStaysOpen) {
  kov::app::open_wheel(app(), WheelRing::Formats, PointF{400, 400});
  advance(20ms);
  enter({"/photos/a.heic"});
  advance(500ms);
  EXPECT_EQ(state().phase, WheelPhase::Dragging);
  EXPECT_EQ(wheel_events().size(), 1u);  // the "wheel:open", no hide
  EXPECT_TRUE(desk.window("wheel")->visible);
}

TEST_F(WheelWindow, OpeningAgainMovesTheWheelAndDisarmsTheEarlierTimers) {
  kov::app::open_wheel(app(), WheelRing::Formats, PointF{400, 400});
  enter({"/photos/a.heic"});
  over(kov::test::segment_point(2, 7));
  kov::app::hide_wheel_later(app(), 150ms);
  advance(100ms);
  const auto first_id = state().wheel_id;

  kov::app::open_wheel(app(), WheelRing::Actions, PointF{900, 300});
  auto s = state();
  // Each opening increments `wheel_id`, and that is how a timer armed for an earlier opening can
  // tell a newer one has happened.
  EXPECT_EQ(s.wheel_id, first_id + 1);
  EXPECT_EQ(s.phase, WheelPhase::Probing);
  EXPECT_TRUE(s.paths.empty());
  EXPECT_FALSE(s.hovered.has_value());
  EXPECT_EQ(s.slots.size(), 7u);  // kept until the next drag enters
  desk.clear_events();

  // Times run from the first opening. Its probe and the 150 ms hide both come due at t=150, while
  // the reopening at t=100 arms its own probe for t=250.
  advance(100ms);  // the hide timer (t=150) and the first probe (t=150) find a newer opening
  EXPECT_TRUE(wheel_events().empty());
  EXPECT_EQ(state().phase, WheelPhase::Probing);
  advance(50ms);  // the second probe (t=250) hides
  EXPECT_EQ(wheel_events(), Strings{"wheel:hide null"});
  EXPECT_EQ(desk.calls().back(), "hide wheel");
  // The second opening is centred on (900, 300): 900 − 160 and 300 − 160.
  EXPECT_NE(std::find(desk.calls().begin(), desk.calls().end(), "move wheel 740 140"), desk.calls().end());
}

TEST_F(WheelWindow, HidingAHiddenWheelDoesNothing) {
  const auto id = state().wheel_id;
  kov::app::hide_wheel(app());
  kov::app::hide_wheel_later(app(), 150ms);
  EXPECT_EQ(state().wheel_id, id);
  // Hiding an already hidden wheel arms no timer and leaves the id unchanged.
  EXPECT_EQ(clock.pending_timers(), 0u);
  EXPECT_TRUE(wheel_events().empty());
  EXPECT_TRUE(window_calls().empty());

  kov::app::open_wheel(app(), WheelRing::Formats, PointF{400, 400});
  kov::app::hide_wheel(app());
  kov::app::hide_wheel(app());
  // The second hide finds the wheel already hidden, so it neither bumps the id nor sends another
  // event.
  EXPECT_EQ(state().wheel_id, id + 2);  // one for the opening, one for the first hide only
  EXPECT_EQ(wheel_events(), Strings{"wheel:hide null"});
}

TEST_F(WheelWindow, OfTwoHideRequestsTheFirstHidesAndTheOtherSparesTheNextOpening) {
  // A drop asks for a hide in 350 ms, the button release just after it for one in 150 ms.
  kov::app::open_wheel(app(), WheelRing::Formats, PointF{400, 400});
  enter({"/photos/a.heic"});
  kov::app::hide_wheel_later(app(), 350ms);
  kov::app::hide_wheel_later(app(), 150ms);
  // The 150 ms request hides the wheel first, and the 350 ms one stays armed until t=350.
  advance(150ms);
  EXPECT_EQ(state().phase, WheelPhase::Hidden);
  EXPECT_EQ(wheel_events().back(), "wheel:hide null");

  // The user opens the wheel again at once and drags into it: the 350 ms timer must leave it alone.
  kov::app::open_wheel(app(), WheelRing::Formats, PointF{400, 400});
  enter({"/photos/a.heic"});
  desk.clear_events();
  // The 350 ms timer comes due during this second, after the new opening, and must send nothing.
  advance(1s);
  EXPECT_EQ(state().phase, WheelPhase::Dragging);
  EXPECT_TRUE(wheel_events().empty());
  EXPECT_TRUE(desk.window("wheel")->visible);
}

TEST_F(WheelWindow, WithoutAPointTheWheelOpensOnThePrimaryMonitorWithoutAProbe) {
  kov::app::open_wheel(app(), WheelRing::Formats, std::nullopt);
  // Without a point no probe is armed, so the wheel stays probing for the full 5 s.
  EXPECT_EQ(clock.pending_timers(), 0u);
  // The primary monitor's full bounds give the centre (960, 540), hence (800, 380); its 1040-high
  // work area would have given 360.
  EXPECT_EQ(window_calls(), (Strings{"move wheel 800 380", "show_no_activate wheel nudge"}));
  advance(5s);
  EXPECT_EQ(state().phase, WheelPhase::Probing);
}

TEST_F(WheelWindow, IsPlacedByTheMonitorUnderThePointAndItsScale) {
  desk.set_monitors({Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
                     Monitor{{1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 2.0}});
  // On the second monitor at scale 2 the half width is 320 physical pixels: 3000 − 320 = 2680 and
  // 700 − 320 = 380.
  kov::app::open_wheel(app(), WheelRing::Formats, PointF{3000, 700});  // second monitor, scale 2: half is 320
  EXPECT_EQ(window_calls(), (Strings{"move wheel 2680 380", "show_no_activate wheel nudge"}));
}

struct Placement {
  const char* name;
  std::optional<PointF> point;
  std::optional<Monitor> monitor;
  PointI top_left;
};

TEST(WheelPlacement, CentresTheWindowOnThePointOrTheMonitor) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // The saturation bounds are those of a 32-bit int.
  constexpr int max = std::numeric_limits<std::int32_t>::max();
  constexpr int min = std::numeric_limits<std::int32_t>::min();
  const Monitor scale15{{0, 0, 2880, 1620}, {0, 0, 2880, 1580}, 1.5};
  const Monitor plain{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
  const Monitor second{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1000}, 1.0};
  // At scale 1.5 the half width is 240, so (1000, 500) gives (760, 260). The second monitor's
  // centre (2560, 512) gives (2400, 352). No monitor at (5000, 5000) uses half 160. (−10.7, 170.9)
  // minus 160 is (−170.7, 10.9), truncated to (−170, 10). NaN gives 0.
  const Placement cases[] = {
      {"scale 1.5", PointF{1000, 500}, scale15, {760, 260}},
      {"near the corner, not kept on screen", PointF{10, 10}, plain, {-150, -150}},
      {"primary monitor centre", std::nullopt, plain, {800, 380}},
      {"second monitor centre", std::nullopt, second, {2400, 352}},
      {"no monitor, no point", std::nullopt, std::nullopt, {640, 290}},
      {"no monitor at the point", PointF{5000, 5000}, std::nullopt, {4840, 4840}},
      {"truncated toward zero", PointF{-10.7, 170.9}, plain, {-170, 10}},
      {"not a number", PointF{nan, 500}, plain, {0, 340}},
      {"infinities saturate", PointF{inf, -inf}, plain, {max, min}},
      {"huge values saturate", PointF{1e300, -1e300}, std::nullopt, {max, min}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kov::app::wheel_top_left(c.point, c.monitor), c.top_left);
  }
}

TEST_F(WheelWindow, WithoutItsStateNothingOpensOrHides) {
  // With the slot emptied, none of these calls has state to work on, so none arms a timer, touches
  // the window, sends or logs.
  app().wheel_slot().clear();
  kov::app::open_wheel(app(), WheelRing::Formats, PointF{400, 400});
  kov::app::hide_wheel_later(app(), 150ms);
  kov::app::hide_wheel(app());
  kov::app::wheel_painted(app());
  EXPECT_EQ(clock.pending_timers(), 0u);
  EXPECT_TRUE(window_calls().empty());
  EXPECT_TRUE(desk.events().empty());
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(WheelWindow, WithoutTheWindowTheStateStillMoves) {
  // A bare shell fixture has no declared windows, so no window call is recorded while the phase
  // still goes from probing to hidden after 150 ms.
  kov::test::ShellFixture bare;  // no declared windows
  auto phase = [&bare] { return kov::app::WheelLock(bare.app().wheel_slot())->phase; };
  kov::app::open_wheel(bare.app(), WheelRing::Formats, PointF{400, 400});
  bare.desk.run_posted();
  EXPECT_TRUE(bare.desk.calls().empty());
  EXPECT_EQ(phase(), WheelPhase::Probing);
  bare.clock.advance(150ms);
  bare.desk.run_posted();
  EXPECT_EQ(phase(), WheelPhase::Hidden);
  EXPECT_TRUE(bare.desk.calls().empty());
}

TEST_F(WheelWindow, PaintedLatencyIsMeasuredFromTheOpening) {
  kov::app::wheel_painted(app());  // never opened: nothing
  EXPECT_TRUE(log_messages().empty());

  advance(1s);
  kov::app::open_wheel(app(), WheelRing::Formats, PointF{400, 400});
  advance(20ms);
  enter({"/photos/a.heic"});
  advance(20ms);
  kov::app::wheel_painted(app());
  advance(60ms);
  // Opened at t=1000, painted at t=1040 and again at t=1100, so 40 ms and then 100 ms are logged.
  kov::app::wheel_painted(app());  // a later call for the same opening measures from the same instant
  EXPECT_EQ(log_messages(),
            (Strings{"probe: files entered 20 ms after the tap", "latency: tap → first painted frame 40 ms",
                     "latency: tap → first painted frame 100 ms"}));
}

TEST_F(WheelWindow, APaintedWheelThatOffersAnEditHasTheEditorPreparedAfterItsReport) {
  // The wheel was never opened, so painting it posts no editor preparation.
  kov::app::wheel_painted(app());  // the start-up warm-up draws a wheel no one opened
  desk.run_posted();
  EXPECT_TRUE(recorded().empty()) << "a program never used holds no editor";

  // Conversions, and actions without an edit among them: the editor stays unbuilt.
  for (const auto& [ring, file] :
       {std::pair{WheelRing::Formats, "/photos/a.jpg"}, std::pair{WheelRing::Actions, "/sound/a.mp3"}}) {
    // Hiding first makes each opening start from a hidden wheel.
    kov::app::hide_wheel(app());
    kov::app::open_wheel(app(), ring, PointF{400, 400});
    enter({file});
    kov::app::wheel_painted(app());
    desk.run_posted();
    EXPECT_TRUE(recorded().empty()) << file;
  }

  kov::app::hide_wheel(app());
  kov::app::open_wheel(app(), WheelRing::Actions, PointF{400, 400});
  enter({"/photos/a.jpg"});  // Crop and Add Background among its segments
  kov::app::wheel_painted(app());
  // The preparation is posted, so it runs only once the posted closures do, after the latency
  // report.
  EXPECT_TRUE(recorded().empty()) << "not ahead of the report itself";
  desk.run_posted();
  EXPECT_EQ(recorded(), Strings{"prepare_editor"});
}

TEST_F(WheelWindow, TheStartUpHideHidesTheWindowWhateverThePhase) {
  kov::app::open_wheel(app(), WheelRing::Formats, std::nullopt);
  desk.run_posted();
  // The qualified call runs the `Application` version directly, bypassing any override in the
  // fixture's recording application.
  app().Application::hide_wheel_window();  // the program's own, not the recorder
  EXPECT_FALSE(desk.window("wheel")->visible);
  EXPECT_EQ(state().phase, WheelPhase::Probing);  // only the window: the state is not touched
  EXPECT_TRUE(wheel_events().empty());
}

}  // namespace
