/*
 * Tests DragWatch, which turns mouse hook press and release messages and periodic ticks into the
 * gesture that opens the wheel. Each tick reads the cursor and key state from the fake input. The
 * helpers therefore set the input before calling on_message or on_tick. Cases cover lone Shift or
 * Ctrl taps past the distance mark that open a ring, chords spoiled by extra keys, Escape, and the
 * delayed hide after release. They also cover stray and repeated presses, an unreadable cursor,
 * and starting the watch only once.
 */
#include "drag/drag_watch.hpp"

#include <gtest/gtest.h>

#include "drag/drag_gesture_handler.hpp"
#include "drag/drag_watch_thread.hpp"
#include "wheel/wheel_window.hpp"
#include "wheel/wheel_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using kov::app::MouseHookEvent;
using kov::app::WheelPhase;
using kov::core::WheelRing;
using kov::desktop::KeyState;
using kov::desktop::PointI;
using Strings = std::vector<std::string>;

constexpr KeyState kNone{};
// KeyState fields run shift, ctrl, alt, escape, as these names pair them.
constexpr KeyState kShift{true, false, false, false};
constexpr KeyState kCtrl{false, true, false, false};
constexpr KeyState kAlt{false, false, true, false};
constexpr KeyState kShiftCtrl{true, true, false, false};
constexpr KeyState kShiftAlt{true, false, true, false};
constexpr KeyState kEscape{false, false, false, true};

class DragWatchTest : public ::testing::Test, public kov::test::WheelFixture {
 protected:
  void press(PointI at) {
    input.set_cursor(at);
    // The cursor is set to the press point too, in case the watch reads input rather than the
    // message's point.
    watch.on_message(MouseHookEvent{MouseHookEvent::Kind::Press, at});
  }
  void tick(PointI cursor, KeyState keys) {
    input.set_cursor(cursor);
    input.set_keys(keys);
    watch.on_tick();
  }
  void release(PointI cursor) {
    input.set_cursor(cursor);
    input.set_keys(kNone);
    // The release message carries an empty point, so the cursor the watch sees comes from input.
    watch.on_message(MouseHookEvent{MouseHookEvent::Kind::Release, {}});
  }
  // Press at (100, 100), drag to (140, 100), tap `keys` there.
  void drag_and_tap(KeyState keys) {
    press({100, 100});
    // Two ticks bring the cursor 40 px from the press, past the 30-pixel mark, before the key goes
    // down and up at one spot.
    tick({120, 100}, kNone);
    tick({140, 100}, kNone);
    tick({140, 100}, keys);
    tick({140, 100}, kNone);
  }

  // Built from the fixture's app and fake input, so the helpers and the watch share them.
  kov::app::DragWatch watch{app(), input};
};

TEST_F(DragWatchTest, APressAndReleaseWithoutMovingDoesNothing) {
  press({100, 100});
  tick({100, 100}, kNone);
  release({100, 100});
  EXPECT_FALSE(watch.held());
  EXPECT_EQ(state().phase, WheelPhase::Hidden);
  EXPECT_EQ(clock.pending_timers(), 0u);
  EXPECT_TRUE(window_calls().empty());
}

struct Tap {
  const char* name;
  KeyState keys;
  std::optional<WheelRing> opens;
};

// Each case gets its own fixture and watch so no chord carries over. The wheel is moved to the
// cursor less 160 on each axis, so (140, 100) gives -20 -60. It is then shown without taking
// focus.
TEST_F(DragWatchTest, ATapOfShiftOrCtrlAloneOpensItsRingAtTheCursor) {
  const Tap cases[] = {
      {"Shift", kShift, WheelRing::Formats},
      {"Ctrl", kCtrl, WheelRing::Actions},
      {"Alt", kAlt, std::nullopt},
      {"Shift and Ctrl together", kShiftCtrl, std::nullopt},
      {"Shift with Alt", kShiftAlt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kov::test::WheelFixture f;
    kov::app::DragWatch w(f.app(), f.input);
    auto tick = [&](PointI at, KeyState k) {
      f.input.set_cursor(at);
      f.input.set_keys(k);
      w.on_tick();
    };
    w.on_message(MouseHookEvent{MouseHookEvent::Kind::Press, {100, 100}});
    tick({140, 100}, kNone);
    tick({140, 100}, c.keys);
    EXPECT_EQ(f.state().phase, WheelPhase::Hidden);  // nothing until the key is released
    tick({140, 100}, kNone);
    if (c.opens) {
      EXPECT_EQ(f.state().phase, WheelPhase::Probing);
      EXPECT_EQ(f.state().ring, *c.opens);
      EXPECT_EQ(f.window_calls(), (Strings{"move wheel -20 -60", "show_no_activate wheel nudge"}));
    } else {
      EXPECT_EQ(f.state().phase, WheelPhase::Hidden);
      EXPECT_TRUE(f.window_calls().empty());
    }
  }
}

TEST_F(DragWatchTest, AChordSpoiledOnTheWayDoesNotOpen) {
  // Shift pressed before the 30-pixel mark and released after it.
  press({100, 100});
  tick({110, 100}, kShift);
  tick({140, 100}, kShift);
  tick({140, 100}, kNone);
  EXPECT_EQ(state().phase, WheelPhase::Hidden);

  // Shift, then Ctrl joins, then both go.
  tick({140, 100}, kShift);
  tick({140, 100}, kShiftCtrl);
  tick({140, 100}, kNone);
  EXPECT_EQ(state().phase, WheelPhase::Hidden);

  // A clean tap afterwards still works: the spoiled chord was reset.
  tick({140, 100}, kShift);
  tick({140, 100}, kNone);
  EXPECT_EQ(state().phase, WheelPhase::Probing);
}

TEST_F(DragWatchTest, ReleasingTheButtonHidesTheShownWheel150MsLater) {
  drag_and_tap(kShift);
  // With files inside, the shown wheel moves from Probing to Dragging, and the hide timer below
  // starts from there.
  enter({"/photos/a.heic"});
  release({140, 100});
  EXPECT_FALSE(watch.held());
  advance(149ms);
  EXPECT_EQ(state().phase, WheelPhase::Dragging);
  advance(1ms);
  EXPECT_EQ(state().phase, WheelPhase::Hidden);
  EXPECT_EQ(wheel_events().back(), "wheel:hide null");
}

TEST_F(DragWatchTest, ACtrlTapOnTheShownWheelSwitchesRingAndRedrawsOnlyWithFilesInside) {
  drag_and_tap(kShift);
  tick({140, 100}, kCtrl);
  tick({140, 100}, kNone);
  EXPECT_EQ(state().ring, WheelRing::Actions);
  EXPECT_EQ(state().phase, WheelPhase::Probing);
  EXPECT_TRUE(wheel_events().empty());  // no files inside yet: nothing to draw

  enter({"/photos/a.heic"});
  over(kov::test::segment_point(0, 6));
  // rfind at position 0 checks that the first event begins with the open of the actions ring.
  EXPECT_EQ(wheel_events().front().rfind("wheel:open {\"ring\":\"actions\"", 0), 0u);
  // Cleared so the next check sees only what the Shift tap sends.
  desk.clear_events();
  tick({140, 100}, kShift);
  tick({140, 100}, kNone);
  EXPECT_EQ(state().ring, WheelRing::Formats);
  EXPECT_FALSE(state().hovered.has_value());
  EXPECT_EQ(wheel_events(),
            Strings{"wheel:open {\"ring\":\"formats\",\"labels\":[\"JPG\",\"PNG\",\"WEBP\",\"AVIF\",\"TIFF\",\"BMP\","
                    "\"PDF\"],\"caption\":\"HEIC\",\"reasons\":[null,null,null,null,null,null,null]}"});
  // The hover was cleared, so the same position reports its segment again.
  over(kov::test::segment_point(0, 6));
  EXPECT_EQ(wheel_events().back(), "wheel:hover 0");
}

// Escape hides the wheel at once. Later taps are ignored until the button is released. A fresh
// drag then works with either ring.
TEST_F(DragWatchTest, EscapeHidesAtOnceAndStopsSamplingUntilTheRelease) {
  drag_and_tap(kShift);
  tick({140, 100}, kEscape);
  EXPECT_EQ(state().phase, WheelPhase::Hidden);
  EXPECT_EQ(wheel_events(), Strings{"wheel:hide null"});

  tick({140, 100}, kShift);  // taps after Escape are not even sampled
  tick({140, 100}, kNone);
  EXPECT_EQ(state().phase, WheelPhase::Hidden);
  release({140, 100});
  advance(1s);  // the release yields nothing for a hidden wheel; the old probe finds a newer id
  EXPECT_EQ(wheel_events(), Strings{"wheel:hide null"});

  // The next drag works again.
  drag_and_tap(kCtrl);
  EXPECT_EQ(state().phase, WheelPhase::Probing);
  EXPECT_EQ(state().ring, WheelRing::Actions);
}

TEST_F(DragWatchTest, TheReleaseResetsAChordInProgress) {
  press({100, 100});
  tick({140, 100}, kShift);  // Shift goes down past the mark...
  release({140, 100});       // ...but the button is released before Shift
  press({100, 100});
  tick({140, 100}, kNone);  // Shift came up while no drag was watched
  EXPECT_EQ(state().phase, WheelPhase::Hidden);
}

// A release with nothing held changes nothing. A second press while held is sampled like a tick,
// so the Shift set before it counts. Distance is still measured from (100, 100).
TEST_F(DragWatchTest, AStrayReleaseIsIgnoredAndASecondPressKeepsTheFirstPressPoint) {
  release({0, 0});
  EXPECT_FALSE(watch.held());

  press({100, 100});
  tick({140, 100}, kNone);
  input.set_keys(kShift);
  watch.on_message(MouseHookEvent{MouseHookEvent::Kind::Press, {135, 100}});  // counts as a tick
  EXPECT_TRUE(watch.held());
  tick({140, 100}, kNone);  // 40 px from the first press, 5 from the second
  EXPECT_EQ(state().phase, WheelPhase::Probing);
}

// With no cursor the tick uses (0, 0). That is far enough to open, and the move is -160 -160 by
// the same rule as above.
TEST_F(DragWatchTest, ACursorThatCannotBeReadCountsAsTheOrigin) {
  press({100, 100});
  input.set_cursor(std::nullopt);
  input.set_keys(kNone);
  watch.on_tick();
  input.set_keys(kShift);
  watch.on_tick();
  input.set_keys(kNone);
  watch.on_tick();  // (0, 0) is 141 px from the press point
  EXPECT_EQ(state().phase, WheelPhase::Probing);
  EXPECT_EQ(window_calls(), (Strings{"move wheel -160 -160", "show_no_activate wheel nudge"}));
}

// With the wheel slot cleared there is no state to change, so no window is touched and no hide
// timer is left.
TEST_F(DragWatchTest, WithoutTheWheelStateTheGestureDoesNothing) {
  app().wheel_slot().clear();
  drag_and_tap(kShift);
  release({140, 100});
  EXPECT_TRUE(window_calls().empty());
  EXPECT_EQ(clock.pending_timers(), 0u);
}

// Escape maps to no modifier; only shift, ctrl and alt carry over to core::ModifierKeys.
TEST(ModifierKeys, ComeFromThePhysicalKeyState) {
  EXPECT_EQ(kov::app::modifier_keys(kShift), (kov::core::ModifierKeys{true, false, false}));
  EXPECT_EQ(kov::app::modifier_keys(kCtrl), (kov::core::ModifierKeys{false, true, false}));
  EXPECT_EQ(kov::app::modifier_keys(kAlt), (kov::core::ModifierKeys{false, false, true}));
  EXPECT_EQ(kov::app::modifier_keys(kEscape), (kov::core::ModifierKeys{}));
}

// The first start uses input whose watch fails, and the error is logged with its prefix. The
// second start, with other input, does not begin watching, so a failed start still counts as the
// one start.
TEST_F(DragWatchTest, TheWatchStartsOnceAndAFailureIsLogged) {
  input.set_watch_error("XInput 2.1 is not available");
  kov::app::start_drag_watch(app(), input);
  EXPECT_EQ(log_messages(), Strings{"mouse hook: button watch failed: XInput 2.1 is not available"});

  kov::desktop::FakeInput second;
  kov::app::start_drag_watch(app(), second);
  EXPECT_FALSE(second.watching());
}

}  // namespace
