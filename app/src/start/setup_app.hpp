#pragma once
// Turns the freshly built application into the running tray program; runs once on the main thread
// after the declared windows exist. An error is fatal.

#include <expected>
#include <string>

namespace kov::app {

class Application;

[[nodiscard]] std::expected<void, std::string> setup_app(Application& app);

// Sets KOV_TOOLS_DIR to the "tools" folder beside the executable, unless it is set (even empty).
void ensure_tools_dir_variable(Application& app);

// The start-up hide of the wheel: 2 s after setup, on the main thread.
void start_wheel_startup_hide(Application& app);

// The tray icon's image: the configured default window icon in the resource folder, if it is there.
std::string tray_icon_path(Application& app);

}  // namespace kov::app
