#include "shell_parts.hpp"

#include "app_handle.hpp"
#include "auth_deep_link.hpp"
#include "drag_watch_thread.hpp"
#include "editor_seam.hpp"
#include "job_queue.hpp"
#include "sign_in_seam.hpp"
#include "wheel_window.hpp"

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
  // Without desktop input (already logged at start) there is no drag gesture.
  p.start_drag_watch = [](AppHandle& app) {
    if (app.input) start_drag_watch(app, *app.input);
  };
  // Stand-ins until the job queue and the updater exist.
  p.start_job_worker = [](AppHandle&) {};
  p.spawn_update_thread = [](AppHandle&) {};
  p.hide_wheel_window = [](AppHandle& app) { hide_wheel_window(app); };
  p.handle_auth_deep_link = [](AppHandle&, const std::string& url) { handle_auth_deep_link(url); };
  p.submit_job = [](Job job) { submit_job(std::move(job)); };
  p.open_editor = [](AppHandle& app, std::vector<std::filesystem::path> files, Action action) {
    open_editor(app, std::move(files), std::move(action));
  };
  p.run_or_request_sign_in = [](AppHandle& app, std::vector<std::filesystem::path> files, Action action) {
    run_or_request_sign_in(app, std::move(files), std::move(action));
  };
  return p;
}

}  // namespace kov
