#pragma once
// File drags over the wheel window: Enter learns the items and sends the segments ("wheel:open"),
// Over reports the segment under the cursor ("wheel:hover", only when it changes), Drop turns the
// segment into work for the editor, the sign-in gate or the job queue, Leave clears the hover.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "kov/desktop/types.hpp"
#include "wheel/wheel_size.hpp"

namespace kov::app {

class Application;

// Hit-test geometry in the page's logical pixels: the sensitive ring is 4 pixels wider on each
// side than the drawn one (62..146).
inline constexpr double kWheelCentre = kWheelHalfSide;
inline constexpr double kWheelInnerRadius = 58.0;
inline constexpr double kWheelOuterRadius = 150.0;
inline constexpr auto kDropHideDelay = std::chrono::milliseconds(350);

// Main thread. Only the wheel window's drags are acted on: another window accepting drops must not
// be able to start work with the wheel's last segments.
void on_wheel_drag_event(Application& app, const std::string& label, const desktop::FileDragEvent& event);

// The segment under a position given in physical pixels relative to the window, at `scale`.
std::optional<std::size_t> wheel_hit(desktop::PointF position, double scale, std::size_t segments);

// ["a", "b"]: each path's lossy text as debug_quoted writes it.
std::string quoted_path_list(std::span<const std::filesystem::path> paths);

}  // namespace kov::app
