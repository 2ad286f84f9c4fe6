#include "kov/core/drag_gesture.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace kov::core {
namespace gesture {
// Readable failure messages for the outcomes.
void PrintTo(const Nothing&, std::ostream* os) { *os << "Nothing"; }
void PrintTo(const HideWheel&, std::ostream* os) { *os << "HideWheel"; }
void PrintTo(const OpenWheel& o, std::ostream* os) { *os << "OpenWheel(" << static_cast<int>(o.ring) << ")"; }
void PrintTo(const SwitchRing& o, std::ostream* os) { *os << "SwitchRing(" << static_cast<int>(o.ring) << ")"; }
}  // namespace gesture

namespace {

constexpr ModifierKeys kNone{};
constexpr ModifierKeys kShift{.shift = true};
constexpr ModifierKeys kCtrl{.ctrl = true};
constexpr ModifierKeys kAlt{.alt = true};
constexpr ModifierKeys kShiftCtrl{.shift = true, .ctrl = true};
constexpr ModifierKeys kShiftAlt{.shift = true, .alt = true};

DragSample held(double distance) {
  return DragSample{.distance = distance, .button_down = true, .past_threshold = distance >= 30.0, .tracking = true};
}
constexpr DragSample kReleased{};

const GestureOutcome kNothing = gesture::Nothing{};
const GestureOutcome kHide = gesture::HideWheel{};
GestureOutcome open(WheelRing r) { return gesture::OpenWheel{r}; }
GestureOutcome switch_to(WheelRing r) { return gesture::SwitchRing{r}; }

struct Step {
  ModifierKeys keys;
  DragSample sample;
  GestureOutcome want;
};

struct Scenario {
  std::string name;
  bool shown;
  std::vector<Step> steps;
};

void run(const Scenario& s, DragGesture& g) {
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    const Step& st = s.steps[i];
    EXPECT_EQ(drag_gesture_step(g, st.keys, st.sample, s.shown), st.want) << s.name << ", step " << i;
    EXPECT_EQ((ModifierKeys{g.prev_shift, g.prev_ctrl, g.prev_alt}), st.keys)
        << s.name << ", step " << i << ": previous keys not stored";
  }
}

TEST(DragGesture, Scenarios) {
  using enum WheelRing;
  const std::vector<Scenario> scenarios = {
      {"shift tap after 40 px opens formats",
       false,
       {{kNone, held(10), kNothing},
        {kNone, held(40), kNothing},
        {kShift, held(40), kNothing},
        {kNone, held(41), open(Formats)}}},
      {"shift tap on a shown wheel switches",
       true,
       {{kNone, held(40), kNothing}, {kShift, held(40), kNothing}, {kNone, held(40), switch_to(Formats)}}},
      {"ctrl tap opens actions",
       false,
       {{kNone, held(40), kNothing}, {kCtrl, held(40), kNothing}, {kNone, held(45), open(Actions)}}},
      {"ctrl tap on a shown wheel switches",
       true,
       {{kCtrl, held(30), kNothing}, {kNone, held(30), switch_to(Actions)}}},
      {"pressed at 10 px, released at 50 px: spoiled at the start",
       false,
       {{kShift, held(10), kNothing}, {kShift, held(50), kNothing}, {kNone, held(50), kNothing}}},
      {"released back under 30 px", false, {{kShift, held(40), kNothing}, {kNone, held(20), kNothing}}},
      {"shift, ctrl added, both released",
       false,
       {{kShift, held(40), kNothing}, {kShiftCtrl, held(40), kNothing}, {kNone, held(40), kNothing}}},
      {"shift and ctrl, ctrl let go first",
       false,
       {{kShift, held(40), kNothing},
        {kShiftCtrl, held(40), kNothing},
        {kShift, held(40), kNothing},
        {kNone, held(40), kNothing}}},
      {"shift and ctrl in one sample ask for no ring",
       false,
       {{kShiftCtrl, held(40), kNothing}, {kNone, held(40), kNothing}}},
      {"alt alone", false, {{kAlt, held(40), kNothing}, {kNone, held(40), kNothing}}},
      {"shift with alt", true, {{kShiftAlt, held(40), kNothing}, {kNone, held(40), kNothing}}},
      {"button released with shift held hides, next chord starts afresh",
       true,
       {{kShift, held(40), kNothing},
        {kShift, kReleased, kHide},
        {kNone, held(40), kNothing},
        {kShift, held(40), kNothing},
        {kNone, held(40), switch_to(Formats)}}},
      {"release while hidden is nothing", false, {{kNone, kReleased, kNothing}}},
      {"release while shown hides", true, {{kNone, kReleased, kHide}}},
      {"one tap opens once",
       false,
       {{kShift, held(40), kNothing}, {kNone, held(40), open(Formats)}, {kNone, held(40), kNothing}}},
  };
  for (const auto& s : scenarios) {
    DragGesture g;
    run(s, g);
  }
}

TEST(DragGesture, DistanceFlagsMustAllAgree) {
  // Each flag alone can keep a chord from counting, at its start or at its release.
  const DragSample not_tracking{.distance = 40, .button_down = true, .past_threshold = true, .tracking = false};
  const DragSample flag_off{.distance = 40, .button_down = true, .past_threshold = false, .tracking = true};
  const DragSample short_distance{.distance = 29.9, .button_down = true, .past_threshold = true, .tracking = true};
  const DragSample nan_distance{.distance = std::numeric_limits<double>::quiet_NaN(),
                                .button_down = true,
                                .past_threshold = true,
                                .tracking = true};
  for (const DragSample& bad : {not_tracking, flag_off, short_distance, nan_distance}) {
    DragGesture at_start;
    EXPECT_EQ(drag_gesture_step(at_start, kShift, bad, false), kNothing);
    EXPECT_TRUE(at_start.chord_spoiled);
    EXPECT_EQ(drag_gesture_step(at_start, kNone, held(40), false), kNothing);

    DragGesture at_release;
    EXPECT_EQ(drag_gesture_step(at_release, kCtrl, held(40), false), kNothing);
    EXPECT_EQ(drag_gesture_step(at_release, kNone, bad, false), kNothing);
    EXPECT_EQ(at_release, DragGesture{});  // the release still resets the chord
  }
}

TEST(DragGesture, StateAfterSteps) {
  DragGesture g;
  drag_gesture_step(g, kCtrl, held(40), false);
  EXPECT_EQ(g.chord, WheelRing::Actions);
  EXPECT_FALSE(g.chord_spoiled);
  drag_gesture_step(g, kShiftCtrl, held(40), false);
  EXPECT_EQ(g.chord, WheelRing::Actions);  // the chord keeps its ring, but can no longer open
  EXPECT_TRUE(g.chord_spoiled);
  drag_gesture_step(g, kNone, held(40), false);
  EXPECT_EQ(g, DragGesture{});

  drag_gesture_step(g, kShiftAlt, held(40), false);
  EXPECT_EQ(g.chord, std::nullopt);
  drag_gesture_step(g, kShiftAlt, kReleased, false);
  DragGesture want;
  want.prev_shift = true;
  want.prev_alt = true;
  EXPECT_EQ(g, want);
}

}  // namespace
}  // namespace kov::core
