#include "shell_parts.hpp"

#include "app_handle.hpp"
#include "auth_deep_link.hpp"
#include "batch_runner.hpp"
#include "job_queue.hpp"
#include "reveal.hpp"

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
  // Stand-ins until the drag watch, the job queue and the updater exist.
  p.start_drag_watch = [](AppHandle&) {};
  p.start_job_worker = start_job_worker;
  p.spawn_update_thread = [](AppHandle&) {};
  // Stand-in until the drop wheel keeps its own state: hiding is all there is to do.
  p.hide_wheel_window = [](AppHandle& app) { app.desktop.hide_window("wheel"); };
  p.handle_auth_deep_link = [](AppHandle&, const std::string& url) { handle_auth_deep_link(url); };
  // Stand-in until the account menu exists: there is no menu to refresh.
  p.refresh_account_menu = [](AppHandle&) {};

  p.reveal = reveal;
  p.cancel_jobs = [] { cancel_jobs(); };
  // Stand-in until the drop wheel keeps its own state: it has never opened, so there is no latency to log.
  p.wheel_painted = [](AppHandle&) {};
  // Stand-ins until the editor exists: without its window no edit can be in progress, so the
  // commands answer as they do with no edit open.
  p.editor_crop = [](AppHandle&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)
      -> std::expected<void, std::string> { return std::unexpected(std::string(kNothingToEdit)); };
  p.close_editor = [](AppHandle& app) {
    if (app.desktop.has_window("editor")) app.desktop.hide_window("editor");
  };
  p.editor_done = p.close_editor;
  p.editor_info = [](AppHandle&) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string(kNothingToEdit));
  };
  p.editor_image = [](AppHandle&, std::size_t, bool) -> std::expected<std::vector<std::uint8_t>, std::string> {
    return std::unexpected(std::string(kNothingToEdit));
  };
  p.editor_save_background = [](AppHandle&, const desktop::CommandCall&) -> std::expected<void, std::string> {
    return std::unexpected(std::string(kNothingToEdit));
  };
  return p;
}

}  // namespace kov
