#include "shell_parts.hpp"

#include "app_handle.hpp"
#include "auth_deep_link.hpp"
#include "batch_runner.hpp"
#include "drag_watch_thread.hpp"
#include "editor_seam.hpp"
#include "editor/web_editor.hpp"
#include "job_queue.hpp"
#include "reveal.hpp"
#include "sign_in_seam.hpp"
#include "wheel_painted.hpp"
#include "wheel_window.hpp"

namespace kov {

namespace {
constexpr std::string_view kNothingToEdit = "Nothing to edit";
}  // namespace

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
  p.start_job_worker = start_job_worker;
  // Stand-in until the updater exists.
  p.spawn_update_thread = [](AppHandle&) {};
  p.hide_wheel_window = [](AppHandle& app) { hide_wheel_window(app); };
  p.handle_auth_deep_link = [](AppHandle&, const std::string& url) { handle_auth_deep_link(url); };
  // Stand-in until the account menu exists: there is no menu to refresh.
  p.refresh_account_menu = [](AppHandle&) {};

  p.reveal = reveal;
  p.cancel_jobs = [] { cancel_jobs(); };
  p.wheel_painted = wheel_painted;
  static WebEditor editor;
  p.editor_crop = [](AppHandle& app, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    return editor.editor_crop(app, x, y, w, h);
  };
  p.close_editor = [](AppHandle& app) { editor.editor_cancel(app); };
  p.editor_done = [](AppHandle& app) { editor.editor_done(app); };
  p.editor_info = [](AppHandle& app) { return editor.editor_info(app); };
  p.editor_image = [](AppHandle& app, std::size_t i, bool full) { return editor.editor_image(app, i, full); };
  p.editor_save_background = [](AppHandle& app, const desktop::CommandCall& c) {
    return editor.editor_save_background(app, c);
  };

  p.submit_job = [](Job job) { submit_job(std::move(job)); };
  p.open_editor = [](AppHandle& app, std::vector<std::filesystem::path> files, Action action) {
    editor.open_editor(app, std::move(files), std::move(action));
  };
  p.run_or_request_sign_in = [](AppHandle& app, std::vector<std::filesystem::path> files, Action action) {
    run_or_request_sign_in(app, std::move(files), std::move(action));
  };
  return p;
}

}  // namespace kov
