/*
 * Reacts to file drags over the wheel window. on_wheel_drag_event sends each drag kind to its
 * handler. Each handler takes the WheelLock on the shared wheel state, changes the phase, the
 * paths or the hovered segment, and releases the lock before it emits to the page, hides the wheel
 * or dispatches work. Over and Drop find the segment under the cursor with the window's scale. A
 * drop on a segment with an available tool becomes work for the editor, the sign-in gate or the
 * job queue.
 */
#include "wheel/wheel_drag_events.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "application/application.hpp"
#include "base/debug_text.hpp"
#include "base/log_line.hpp"
#include "editor/editor.hpp"
#include "kov/core/actions.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/core/wheel_geometry.hpp"
#include "kov/engines/tool_availability.hpp"
#include "wheel/wheel_payload.hpp"
#include "wheel/wheel_state.hpp"
#include "wheel/wheel_window.hpp"

namespace kov::app {

using namespace kov::core;
using namespace kov::engines;

namespace {

using Paths = std::vector<std::filesystem::path>;

std::uint64_t whole_millis(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A negative duration counts as 0 ms.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string hover_json(std::optional<std::size_t> hit) { return hit ? std::to_string(*hit) : "null"; }

// The window's scale, 1.0 when it cannot be read (or makes no sense).
double window_scale(Application& app, const std::string& label) {
  const auto s = app.desktop.scale_factor(label);
  // NaN, infinity, zero or a negative scale gives 1.0, so the division in wheel_hit stays finite.
  return s && std::isfinite(*s) && *s > 0 ? *s : 1.0;
}

Paths to_paths(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

void on_enter(Application& app, const desktop::FileDragEvent& event) {
  WheelLock wheel(app.wheel_slot());
  // Only the first Enter on a probing wheel that carries files opens it; a later Enter while
  // Dragging changes nothing.
  if (!wheel || wheel->phase != WheelPhase::Probing || event.paths.empty()) return;
  wheel->phase = WheelPhase::Dragging;
  wheel->paths = to_paths(event.paths);
  if (wheel->opened_at)
    log_line(app.environment, fmt::format("probe: files entered {} ms after the tap",
                                          whole_millis(app.clock.now() - *wheel->opened_at)));
  const WheelPayload payload = build_wheel_payload(*wheel.state(), app.engine_env());
  // The payload is built from the state under the lock, and the lock is released before the page
  // is told.
  wheel.unlock();
  emit_wheel_open(app, payload);
}

void on_over(Application& app, const desktop::FileDragEvent& event, double scale) {
  WheelLock wheel(app.wheel_slot());
  if (!wheel) return;
  const auto hit = wheel_hit(event.position, scale, wheel->slots.size());
  // Hovering only sends a message when the segment changes: moving within segment 2 sends "2"
  // once.
  if (wheel->phase != WheelPhase::Dragging || hit == wheel->hovered) return;
  wheel->hovered = hit;
  wheel.unlock();
  app.desktop.emit_to(kWheelLabel, "wheel:hover", hover_json(hit));
}

void on_leave(Application& app) {
  {
    WheelLock wheel(app.wheel_slot());
    // The hover is cleared whatever the phase, and the page is always sent "null".
    if (wheel) wheel->hovered.reset();
  }
  app.desktop.emit_to(kWheelLabel, "wheel:hover", "null");
}

void dispatch_drop(Application& app, Paths paths, Action action) {
  // Editor actions are checked first, then cloud actions; every other action becomes a job.
  if (opens_editor(action)) {
    app.editor().open_editor(app, std::move(paths), std::move(action));
  } else if (is_cloud_action(action)) {
    app.account().run_or_request_sign_in(app, std::move(paths), std::move(action));
  } else {
    app.submit_job(Job{std::move(paths), std::move(action)});
  }
}

void on_drop(Application& app, const desktop::FileDragEvent& event, double scale) {
  std::optional<std::size_t> index;
  std::optional<Action> action;
  {
    WheelLock wheel(app.wheel_slot());
    if (!wheel) return;
    // The formats come from the paths stored at Enter, and the dropped paths are taken from the
    // event.
    const std::vector<Format> known = known_formats(wheel->paths);
    index = wheel_hit(event.position, scale, wheel->slots.size());
    if (index) {
      // A dimmed segment (its tool is missing) refuses the drop.
      if (!missing_tool_reason(app.engine_env(), known, wheel->slots[*index])) action = wheel->slots[*index];
    }
  }
  // With no segment under the cursor, or a dimmed one, the wheel hides and nothing is dispatched.
  if (!action) {
    hide_wheel(app);
    return;
  }
  Paths paths = to_paths(event.paths);
  log_line(app.environment,
           fmt::format("drop: {} on {} file(s): {}", action_title(*action), paths.size(), quoted_path_list(paths)));
  // index is always set here, because action is only set when index is.
  app.desktop.emit_to(kWheelLabel, "wheel:dropped", std::to_string(*index));
  // The editor opens where the wheel may be, and is the drop's answer: the wheel leaves the screen
  // first, so that the editor never shows under it.
  if (opens_editor(*action))
    hide_wheel_at_once(app);
  else
    hide_wheel_later(app, kDropHideDelay);
  dispatch_drop(app, std::move(paths), std::move(*action));
}

}  // namespace

std::optional<std::size_t> wheel_hit(desktop::PointF position, double scale, std::size_t segments) {
  // Dividing by the scale turns physical pixels into logical ones: at scale 2, (300, 200) becomes
  // (150, 100).
  const auto hit = wheel_sector(position.x / scale, position.y / scale, kWheelCentre, kWheelCentre, kWheelInnerRadius,
                                kWheelOuterRadius, segments);
  if (!hit) return std::nullopt;
  return static_cast<std::size_t>(*hit);
}

std::string quoted_path_list(std::span<const std::filesystem::path> paths) {
  // No paths gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(lossy_path_text(paths[i]));
  }
  out += ']';
  return out;
}

void on_wheel_drag_event(Application& app, const std::string& label, const desktop::FileDragEvent& event) {
  // Drags reported for any other window are ignored.
  if (label != kWheelLabel) return;
  switch (event.kind) {
    case desktop::DragKind::Enter: on_enter(app, event); break;
    case desktop::DragKind::Over: on_over(app, event, window_scale(app, label)); break;
    case desktop::DragKind::Drop: on_drop(app, event, window_scale(app, label)); break;
    case desktop::DragKind::Leave: on_leave(app); break;
  }
}

}  // namespace kov::app
