#pragma once
// The drag gesture that opens the wheel: drag with the primary button, then tap Shift alone
// (conversion ring) or Ctrl alone (action ring) once the pointer is 30 px from the press point.
// The wheel opens or switches ring when the key is released; releasing the button hides it.
// Any second key during the tap spoils it.

#include <cstdint>
#include <optional>
#include <variant>

namespace kov::core {

enum class WheelRing : std::uint8_t { Formats = 0, Actions = 1 };

// Owned by the caller, who serialises calls on one instance.
struct DragGesture {
  bool prev_shift = false;
  bool prev_ctrl = false;
  bool prev_alt = false;  // Alt or a Windows (Super) key
  bool chord_spoiled = false;
  std::optional<WheelRing> chord;  // none: no chord, or one that asks for no ring
  friend bool operator==(const DragGesture&, const DragGesture&) = default;
};

// One cursor sample of the drag watcher. A release sample has every flag false and distance 0.
struct DragSample {
  double distance = 0.0;  // pixels from the press point
  bool button_down = false;
  bool past_threshold = false;  // distance >= 30
  bool tracking = false;
};

// The modifier keys held at a sample.
struct ModifierKeys {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;  // Alt or either Windows (Super) key
  friend bool operator==(const ModifierKeys&, const ModifierKeys&) = default;
};

namespace gesture {
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
// Show the hidden wheel at the cursor with this ring.
struct OpenWheel {
  WheelRing ring;
  friend bool operator==(const OpenWheel&, const OpenWheel&) = default;
};
// The shown wheel changes to this ring.
struct SwitchRing {
  WheelRing ring;
  friend bool operator==(const SwitchRing&, const SwitchRing&) = default;
};
struct HideWheel {
  friend bool operator==(const HideWheel&, const HideWheel&) = default;
};
}  // namespace gesture

// The variant index is the outcome's number: Nothing 0, OpenWheel 1, SwitchRing 2, HideWheel 3.
using GestureOutcome = std::variant<gesture::Nothing, gesture::OpenWheel, gesture::SwitchRing, gesture::HideWheel>;

// Feeds one sample to the gesture; `shown` tells whether the wheel is currently shown.
GestureOutcome drag_gesture_step(DragGesture& state, ModifierKeys keys, const DragSample& sample, bool shown);

}  // namespace kov::core
