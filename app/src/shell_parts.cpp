#include "shell_parts.hpp"

#include "app_handle.hpp"
#include "auth_deep_link.hpp"

namespace kov {

ShellParts default_shell_parts() {
  ShellParts p;
  // Stand-in until the account menu exists: no account, usage or language entries yet.
  p.build_account_menu = [](AppHandle&) -> std::expected<std::vector<desktop::MenuEntry>, std::string> {
    return std::vector<desktop::MenuEntry>{};
  };
  // Stand-in until the account menu exists: there are no account entries to answer.
  p.on_account_menu_event = [](AppHandle&, const std::string&) {};
  // Stand-ins until the updater exists: updating counts as on and the switch has nothing to store.
  p.auto_update_enabled = [] { return true; };
  p.set_auto_update = [](bool) {};
  // Stand-ins until the drag watch, the job queue and the updater exist.
  p.start_drag_watch = [](AppHandle&) {};
  p.start_job_worker = [](AppHandle&) {};
  p.spawn_update_thread = [](AppHandle&) {};
  // Stand-in until the drop wheel keeps its own state: hiding is all there is to do.
  p.hide_wheel_window = [](AppHandle& app) { app.desktop.hide_window("wheel"); };
  p.handle_auth_deep_link = [](AppHandle&, const std::string& url) { handle_auth_deep_link(url); };
  return p;
}

}  // namespace kov
