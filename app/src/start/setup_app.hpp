#pragma once
// Turns the freshly built application into the running tray program; runs once on the main thread
// after the declared windows exist. An error is fatal.

#include <expected>
#include <string>

namespace kov::desktop {
class Desktop;
}

namespace kov::app {

class Application;

[[nodiscard]] std::expected<void, std::string> setup_app(Application& app);

// Sets KOV_TOOLS_DIR in the process environment to the "tools" folder beside the executable, unless
// it is set (even empty). Done by run_app before the application exists: every program it starts
// inherits the variable, and the environment run_app hands the application reads it.
void ensure_tools_dir_variable(desktop::Desktop& desk);

// The start-up hide of the wheel: 2 s after setup, on the main thread.
void start_wheel_startup_hide(Application& app);

// The tray icon's image: the configured default window icon in the resource folder, if it is there.
std::string tray_icon_path(Application& app);

}  // namespace kov::app
