#include "wheel/wheel_window.hpp"

#include "application/application.hpp"
#include "base/fatal.hpp"
#include "base/log_line.hpp"
#include "kov/core/saturate.hpp"
#include "wheel/wheel_state.hpp"

namespace kov::app {

using namespace kov::core;

namespace {

// Where the wheel goes when neither a point nor a monitor is known.
constexpr desktop::PointF kFallbackCentre{800.0, 450.0};

// Timers are detached threads; one that cannot be started stops the program.
void start_timer(Application& app, std::chrono::milliseconds delay, std::function<void()> body) {
  if (!app.clock.after(delay, std::move(body))) fatal_exit("failed to spawn thread");
}

}  // namespace

desktop::PointI wheel_top_left(std::optional<desktop::PointF> point, const std::optional<desktop::Monitor>& monitor) {
  double half = kWheelHalfSide;
  desktop::PointF centre = point.value_or(kFallbackCentre);
  if (monitor) {
    half = kWheelHalfSide * monitor->scale;
    if (!point) {
      const auto& g = monitor->geometry;
      centre = {g.x + g.width / 2.0, g.y + g.height / 2.0};
    }
  }
  return {saturating_cast<std::int32_t>(centre.x - half), saturating_cast<std::int32_t>(centre.y - half)};
}

void open_wheel(Application& app, WheelRing ring, std::optional<desktop::PointF> point) {
  std::uint64_t id = 0;
  {
    WheelLock wheel(app.wheel_slot());
    if (!wheel) return;
    wheel->phase = WheelPhase::Probing;
    wheel->ring = ring;
    wheel->wheel_id += 1;
    wheel->paths.clear();
    wheel->hovered.reset();
    wheel->opened_at = app.clock.now();
    id = wheel->wheel_id;
  }
  app.desktop.post([&app, point] { show_wheel_window(app, point); });
  if (point) start_timer(app, kWheelProbeDelay, [&app, id] { wheel_probe_timer(app, id); });
}

void wheel_probe_timer(Application& app, std::uint64_t wheel_id) {
  {
    WheelLock wheel(app.wheel_slot());
    if (!wheel || wheel->wheel_id != wheel_id || wheel->phase != WheelPhase::Probing) return;
  }
  log_line(app.environment, "probe: no file drag entered the wheel, hiding");
  hide_wheel(app);
}

void hide_wheel_later(Application& app, std::chrono::milliseconds delay) {
  std::uint64_t id = 0;
  {
    WheelLock wheel(app.wheel_slot());
    if (!wheel || wheel->phase == WheelPhase::Hidden) return;
    id = wheel->wheel_id;
  }
  start_timer(app, delay, [&app, id] { wheel_hide_timer(app, id); });
}

void wheel_hide_timer(Application& app, std::uint64_t wheel_id) {
  {
    WheelLock wheel(app.wheel_slot());
    if (!wheel || wheel->wheel_id != wheel_id) return;
  }
  hide_wheel(app);
}

namespace {

// Marks a shown wheel hidden and tells its page; false for a hidden wheel.
bool end_wheel(Application& app) {
  {
    WheelLock wheel(app.wheel_slot());
    if (!wheel || wheel->phase == WheelPhase::Hidden) return false;
    wheel->phase = WheelPhase::Hidden;
    wheel->wheel_id += 1;
  }
  app.desktop.emit_to(kWheelLabel, "wheel:hide", "null");
  return true;
}

}  // namespace

void hide_wheel(Application& app) {
  if (end_wheel(app)) app.desktop.post([&app] { hide_wheel_window(app); });
}

void hide_wheel_at_once(Application& app) {
  if (end_wheel(app)) hide_wheel_window(app);
}

void show_wheel_window(Application& app, std::optional<desktop::PointF> point) {
  if (!app.desktop.has_window(kWheelLabel)) return;
  const auto monitor = point ? app.desktop.monitor_at(*point) : app.desktop.primary_monitor();
  const desktop::PointI at = wheel_top_left(point, monitor);
  app.desktop.move_window(kWheelLabel, at.x, at.y);
  // The pointer is nudged once the window is mapped, so a drag held still notices it.
  app.desktop.show_no_activate(kWheelLabel, desktop::PointerNudge::AfterMap);
}

void hide_wheel_window(Application& app) {
  if (!app.desktop.has_window(kWheelLabel)) return;
  app.desktop.hide_window(kWheelLabel);
}

}  // namespace kov::app
