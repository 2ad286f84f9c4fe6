#include "drag/drag_watch.hpp"

#include <cmath>
#include <cstdint>

#include "drag/drag_gesture_handler.hpp"
#include "wheel/wheel_window.hpp"

namespace kov::app {

using namespace kov::core;

namespace {

desktop::PointF to_float(desktop::PointI p) { return {static_cast<double>(p.x), static_cast<double>(p.y)}; }

}  // namespace

desktop::PointI DragWatch::cursor() { return input_.cursor_position().value_or(desktop::PointI{0, 0}); }

void DragWatch::on_message(const MouseHookEvent& event) {
  if (event.kind == MouseHookEvent::Kind::Press) {
    if (held_) {
      on_tick();
      return;
    }
    held_ = true;
    escaped_ = false;
    press_point_ = event.point;
    return;
  }
  if (!held_) return;
  held_ = false;
  // Every Held period ends with the all-zero release sample, so the gesture is reset for the next drag.
  handle_drag_gesture(app_, ModifierKeys{}, DragSample{}, to_float(cursor()));
}

void DragWatch::on_tick() {
  if (!held_ || escaped_) return;
  const desktop::KeyState keys = input_.keys();
  if (keys.escape) {
    hide_wheel(app_);
    escaped_ = true;
    return;
  }
  const desktop::PointI at = cursor();
  // 64-bit differences: no overflow whatever the coordinates.
  const double dx = static_cast<double>(std::int64_t{at.x} - press_point_.x);
  const double dy = static_cast<double>(std::int64_t{at.y} - press_point_.y);
  DragSample sample;
  sample.distance = std::hypot(dx, dy);
  sample.button_down = true;
  sample.past_threshold = sample.distance >= kDragThreshold;
  sample.tracking = true;
  handle_drag_gesture(app_, modifier_keys(keys), sample, to_float(at));
}

}  // namespace kov::app
