#include "drag/drag_gesture_handler.hpp"

#include <optional>
#include <type_traits>

#include "application/application.hpp"
#include "wheel/wheel_payload.hpp"
#include "wheel/wheel_state.hpp"
#include "wheel/wheel_window.hpp"

namespace kov::app {

using namespace kov::core;

namespace {

constexpr auto kReleaseHideDelay = std::chrono::milliseconds(150);

void switch_ring(Application& app, WheelRing ring) {
  WheelLock wheel(app.wheel_slot());
  if (!wheel) return;
  wheel->ring = ring;
  wheel->hovered.reset();
  // Only a wheel with files inside is redrawn; otherwise the ring is used when the drag enters.
  if (wheel->phase != WheelPhase::Dragging) return;
  const WheelPayload payload = build_wheel_payload(*wheel.state(), app.engine_env());
  wheel.unlock();
  emit_wheel_open(app, payload);
}

}  // namespace

ModifierKeys modifier_keys(const desktop::KeyState& keys) {
  return ModifierKeys{keys.shift, keys.ctrl, keys.alt_or_super};
}

void handle_drag_gesture(Application& app, ModifierKeys keys, const DragSample& sample, desktop::PointF cursor) {
  GestureOutcome outcome;
  {
    WheelLock wheel(app.wheel_slot());
    if (!wheel) return;
    outcome = drag_gesture_step(wheel->gesture, keys, sample, wheel->phase != WheelPhase::Hidden);
  }
  std::visit(
      [&](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, gesture::OpenWheel>)
          open_wheel(app, o.ring, cursor);
        else if constexpr (std::is_same_v<O, gesture::SwitchRing>)
          switch_ring(app, o.ring);
        else if constexpr (std::is_same_v<O, gesture::HideWheel>)
          hide_wheel_later(app, kReleaseHideDelay);
      },
      outcome);
}

}  // namespace kov::app
