#include "kov/core/drag_gesture.hpp"

namespace kov::core {

namespace {

constexpr double kThresholdPx = 30.0;

bool any_key(ModifierKeys k) { return k.shift || k.ctrl || k.alt; }

// The sample is far enough from the press point for a chord to count. A NaN distance is not.
bool far_enough(const DragSample& s) { return s.tracking && s.past_threshold && s.distance >= kThresholdPx; }

std::optional<WheelRing> ring_for(ModifierKeys k) {
  if (k.shift && !k.ctrl && !k.alt) return WheelRing::Formats;
  if (k.ctrl && !k.shift && !k.alt) return WheelRing::Actions;
  return std::nullopt;
}

void reset_chord(DragGesture& state) {
  state.chord.reset();
  state.chord_spoiled = false;
}

}  // namespace

GestureOutcome drag_gesture_step(DragGesture& state, ModifierKeys keys, const DragSample& sample, bool shown) {
  const ModifierKeys before{state.prev_shift, state.prev_ctrl, state.prev_alt};
  state.prev_shift = keys.shift;
  state.prev_ctrl = keys.ctrl;
  state.prev_alt = keys.alt;

  if (!sample.button_down) {
    reset_chord(state);
    if (shown) return gesture::HideWheel{};
    return gesture::Nothing{};
  }

  const bool was_held = any_key(before);
  const bool is_held = any_key(keys);

  if (!was_held && is_held) {
    state.chord = ring_for(keys);
    // A chord pressed before the pointer has travelled far enough can never open the wheel.
    state.chord_spoiled = !far_enough(sample);
    return gesture::Nothing{};
  }
  if (was_held && is_held) {
    if (keys != before) state.chord_spoiled = true;
    return gesture::Nothing{};
  }
  if (was_held && !is_held) {
    GestureOutcome outcome = gesture::Nothing{};
    if (state.chord && !state.chord_spoiled && far_enough(sample)) {
      if (shown) {
        outcome = gesture::SwitchRing{*state.chord};
      } else {
        outcome = gesture::OpenWheel{*state.chord};
      }
    }
    reset_chord(state);
    return outcome;
  }
  return gesture::Nothing{};
}

}  // namespace kov::core
