#include "wheel/wheel_warmup.hpp"

#include <gtest/gtest.h>

#include "wheel/wheel_window.hpp"
#include "wheel_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using kov::app::WheelPhase;
using kov::core::WheelRing;
using kov::desktop::PointF;
using Strings = std::vector<std::string>;

class WheelWarmup : public ::testing::Test, public kov::test::WheelFixture {
 protected:
  // The event names only; the payloads are checked where they matter.
  Strings event_names() {
    Strings out;
    for (const auto& e : wheel_events()) out.push_back(e.substr(0, e.find(' ')));
    return out;
  }
};

TEST_F(WheelWarmup, DrawsBothRingsLightsASegmentAndTakesTheWheelDownOutOfSight) {
  kov::app::warm_wheel(app());
  advance(300ms);
  advance(300ms);
  advance(150ms);
  EXPECT_EQ(event_names(), (Strings{"wheel:open", "wheel:open", "wheel:hover", "wheel:hide"}));
  const Strings events = wheel_events();
  EXPECT_TRUE(events[0].starts_with(R"(wheel:open {"ring":"formats","labels":["PNG",)")) << events[0];
  EXPECT_TRUE(events[1].starts_with(R"(wheel:open {"ring":"actions","labels":["Compress",)")) << events[1];
  EXPECT_NE(events[1].find(R"("Needs ffmpeg"])"), std::string::npos) << "one segment is drawn dimmed";
  EXPECT_EQ(events[2], "wheel:hover 0");
  // The wheel itself is neither shown nor touched, its state unchanged, and nothing is logged.
  EXPECT_TRUE(window_calls().empty());
  EXPECT_EQ(state().phase, WheelPhase::Hidden);
  EXPECT_FALSE(state().opened_at.has_value());
  EXPECT_TRUE(log_messages().empty());
}

TEST_F(WheelWarmup, StopsAsSoonAsTheWheelIsReallyOpened) {
  kov::app::warm_wheel(app());
  advance(100ms);
  kov::app::open_wheel(app(), WheelRing::Formats, PointF{500, 500});
  enter({"/photos/a.png"});
  advance(1s);
  // The warm-up's first ring, then the real one; nothing of the warm-up takes the real wheel down.
  EXPECT_EQ(event_names(), (Strings{"wheel:open", "wheel:open"}));
  EXPECT_EQ(state().phase, WheelPhase::Dragging);
}

TEST_F(WheelWarmup, DoesNothingOnceTheWheelHasBeenOpened) {
  kov::app::open_wheel(app(), WheelRing::Formats, PointF{500, 500});
  advance(1s);  // the probe hides it again
  desk.clear_events();
  kov::app::warm_wheel(app());  // the page reloaded later: the first wheel is long past
  advance(1s);
  EXPECT_TRUE(wheel_events().empty());
}

}  // namespace
