/*
 * Shows the toast window and schedules its hiding, using a mutex-guarded generation counter to
 * tell a current hide timer from a stale one. show_toast raises the generation and posts the
 * placing and showing of the window to the main thread. hide_toast_later records the generation
 * current when it is called; after the delay toast_autohide emits "toast:hide", waits the fade-out
 * and then hides the window on the main thread. Each of those steps gives up once the generation
 * has moved on. emit_toast_update chains show, update and hide, and show_message_toast builds its
 * payload.
 */
#include "toast/toast.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "application/application.hpp"
#include "base/fatal.hpp"
#include "kov/core/saturate.hpp"

namespace kov::app {

using namespace kov::core;

namespace {

constexpr std::chrono::milliseconds kFadeOut{220};  // the page fades out in 200 ms

// Clamps to the int range instead of wrapping: 3000000000 becomes the int maximum, and anything
// below the int minimum becomes that minimum.
int saturate_int(std::int64_t v) {
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

// The window's outer size in physical pixels: the declared logical size (the toast has no frame)
// times the window's scale; 0 x 0 when either is unknown.
std::pair<int, int> toast_outer_size(Application& app) {
  const ui::WindowConfig* w = app.config.window(kToastLabel);
  const auto scale = app.desktop.scale_factor(kToastLabel);
  if (!w || !scale) return {0, 0};
  return {saturating_cast<int>(std::round(w->width * *scale)), saturating_cast<int>(std::round(w->height * *scale))};
}

void toast_autohide(Application& app, std::uint64_t generation) {
  // A timer from an older generation stops here, so it neither starts the fade nor hides a newer
  // toast.
  if (app.toast_state().current() != generation) return;
  app.desktop.emit_to(kToastLabel, "toast:hide", "null");
  // The window is hidden only after the fade-out delay, so the page can finish its fade first.
  auto started = app.clock.after(kFadeOut, [&app, generation] {
    if (app.toast_state().current() != generation) return;
    // Windows are touched on the main thread only; the generation is checked again there, since a
    // toast may have been shown while the hide was on its way.
    app.desktop.run_on_main([&app, generation] {
      if (app.toast_state().current() == generation) app.desktop.hide_window(kToastLabel);
    });
  });
  if (!started) fatal_exit("failed to spawn thread");
}

}  // namespace

std::uint64_t ToastState::raise() {
  std::lock_guard lock(mutex_);
  return ++generation_;
}

std::uint64_t ToastState::current() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void show_toast(Application& app) {
  // Raised before the post, and synchronously, so any hide timer already waiting sees a newer
  // generation and does nothing.
  app.toast_state().raise();
  app.desktop.run_on_main([&app] { show_toast_window(app); });
}

desktop::PointI toast_position(const desktop::Monitor& monitor, int outer_width, int outer_height) {
  // With a scale of 1.5 this gives a margin of 24 pixels.
  const std::int64_t margin = saturating_cast<std::int32_t>(16.0 * monitor.scale);
  const auto& wa = monitor.workarea;
  // Sums are done in 64 bits so they cannot overflow before clamping. For a work area at 0, 0 of
  // 1920 x 1040, a 558 x 114 window and a margin of 24, the corner goes to 1338, 902.
  return {saturate_int(std::int64_t{wa.x} + wa.width - outer_width - margin),
          saturate_int(std::int64_t{wa.y} + wa.height - outer_height - margin)};
}

void show_toast_window(Application& app) {
  // Without a toast window the call does nothing.
  if (!app.desktop.has_window(kToastLabel)) return;
  // Without a primary monitor the window is shown wherever it already is.
  if (auto monitor = app.desktop.primary_monitor()) {
    const auto [w, h] = toast_outer_size(app);
    const auto at = toast_position(*monitor, w, h);
    app.desktop.move_window(kToastLabel, at.x, at.y);
  }
  app.desktop.show_no_activate(kToastLabel);
}

void hide_toast_later(Application& app, std::uint64_t delay_ms) {
  // Read when the timer is scheduled, not when it fires, so a toast shown meanwhile cancels this
  // hide.
  const std::uint64_t generation = app.toast_state().current();
  // Clamped to the largest int64 so the cast to the duration's signed count cannot overflow.
  const auto delay = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      std::min<std::uint64_t>(delay_ms, std::numeric_limits<std::int64_t>::max())));
  auto started = app.clock.after(delay, [&app, generation] { toast_autohide(app, generation); });
  if (!started) fatal_exit("failed to spawn thread");
}

void send_toast_update(Application& app, const ToastPayload& payload) {
  // Sends an update only: the generation is not raised, so a pending hide timer still applies.
  app.desktop.emit_to(kToastLabel, "toast:update", toast_payload_json(clone_toast_payload(payload)));
}

void emit_toast_update(Application& app, ToastPayload payload) {
  show_toast(app);
  app.desktop.emit_to(kToastLabel, "toast:update", toast_payload_json(payload));
  // Because show_toast has just raised the generation, the hide timer captures this toast's
  // generation.
  hide_toast_later(app, payload.error ? 6000 : 3000);
}

void show_message_toast(Application& app, std::string title, std::optional<std::string> text, MessageKind kind) {
  ToastPayload p;
  p.title = std::move(title);
  if (kind == MessageKind::Error) {
    p.error = std::move(text);
  } else {
    p.note = std::move(text);
  }
  emit_toast_update(app, std::move(p));
}

}  // namespace kov::app
