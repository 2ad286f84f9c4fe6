#pragma once
// Opening, placing, showing and hiding the drop wheel window "wheel". The wheel opens as an
// invisible probe centred on the cursor; if no file drag enters it within 150 ms it hides again.
// Every open and every hide of a shown wheel changes wheel_id, and the timers act only while the
// wheel_id they captured is current, so a stale timer never touches a newer opening.
//
// open_wheel, hide_wheel and hide_wheel_later may be called from any thread; the window work runs
// on the main thread as posted closures.

#include <chrono>
#include <cstdint>
#include <optional>

#include "kov/core/drag_gesture.hpp"
#include "kov/desktop/types.hpp"
#include "wheel/wheel_size.hpp"

namespace kov::app {

class Application;

inline constexpr const char* kWheelLabel = "wheel";
inline constexpr auto kWheelProbeDelay = std::chrono::milliseconds(150);

// What the wheel page draws: its disc (radius 150 around the centre), with room for the opening
// animation's overshoot. A screen without a compositor shows only this much of the window.
inline constexpr desktop::RoundedRect kWheelOutline{8, 8, 304, 304, 152};

// Shows the wheel with `ring` centred on `point` (physical screen pixels) as a probe; without a
// point, at the centre of the primary monitor and with no probe timer.
void open_wheel(Application& app, core::WheelRing ring, std::optional<desktop::PointF> point);

// Hides a shown wheel now: "wheel:hide" to the page, then the window. Nothing for a hidden wheel.
void hide_wheel(Application& app);
// Main thread: the same, with the window taken off the screen before this returns, for a window of
// the program about to open where the wheel is.
void hide_wheel_at_once(Application& app);

// Hides the current opening after `delay` (callers use 150 ms and 350 ms) unless it has changed.
void hide_wheel_later(Application& app, std::chrono::milliseconds delay);

// Timer bodies: act only when the wheel is still the opening with `wheel_id`.
void wheel_probe_timer(Application& app, std::uint64_t wheel_id);
void wheel_hide_timer(Application& app, std::uint64_t wheel_id);

// Main thread: place the window around the point (or the primary monitor's centre) and show it
// without taking the focus; or hide it. Neither touches the wheel state.
void show_wheel_window(Application& app, std::optional<desktop::PointF> point);
void hide_wheel_window(Application& app);

// The window's top-left corner for a centre `point` (or the monitor's centre without one) on
// `monitor` (none: not found). Not kept inside the monitor.
desktop::PointI wheel_top_left(std::optional<desktop::PointF> point, const std::optional<desktop::Monitor>& monitor);

}  // namespace kov::app
