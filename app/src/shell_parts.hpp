#pragma once
// What start-up, the tray menu and the deep-link listener call in the rest of the shell and in the
// account code. default_shell_parts() wires the program's own functions; tests put recorders in.
// Parts that do not exist yet are stand-ins in shell_parts.cpp, each marked with who replaces it.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kov/desktop/types.hpp"

namespace kov {

struct AppHandle;

struct ShellParts {
  // The account item, the usage item and the languages submenu, top of the tray menu.
  std::function<std::expected<std::vector<desktop::MenuEntry>, std::string>(AppHandle&)> build_account_menu;
  // Every tray click that is not "auto-update" or "quit".
  std::function<void(AppHandle&, const std::string& id)> on_account_menu_event;
  std::function<bool()> auto_update_enabled;
  std::function<void(bool on)> set_auto_update;
  // Long-lived background work, started once by setup_app in this order.
  std::function<void(AppHandle&)> start_drag_watch;
  std::function<void(AppHandle&)> start_job_worker;
  std::function<void(AppHandle&)> spawn_update_thread;
  // Main thread: hides the wheel window (and clears the wheel's open state).
  std::function<void(AppHandle&)> hide_wheel_window;
  // Every deep-link URL, whatever its form; acts only on the sign-in callback.
  std::function<void(AppHandle&, const std::string& url)> handle_auth_deep_link;
};

ShellParts default_shell_parts();

}  // namespace kov
