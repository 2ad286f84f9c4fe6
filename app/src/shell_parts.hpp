#pragma once
// What start-up, the tray menu and the deep-link listener call in the rest of the shell and in the
// account code. default_shell_parts() wires the program's own functions; tests put recorders in.
// Parts that do not exist yet are stand-ins in shell_parts.cpp, each marked with who replaces it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "job.hpp"
#include "kov/core/action.hpp"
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
  // Main thread: hides the wheel window; the wheel's state is left as it is.
  std::function<void(AppHandle&)> hide_wheel_window;
  // Every deep-link URL, whatever its form; acts only on the sign-in callback.
  std::function<void(AppHandle&, const std::string& url)> handle_auth_deep_link;
  // After every Speak or Transcribe batch, whatever its outcome.
  std::function<void(AppHandle&)> refresh_account_menu;

  // What the page commands run. Main thread unless said otherwise; an error is the text the page gets.
  std::function<void(AppHandle&, const std::string& path)> reveal;
  std::function<void()> cancel_jobs;
  std::function<void(AppHandle&)> wheel_painted;
  std::function<std::expected<void, std::string>(AppHandle&, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                                 std::uint32_t height)>
      editor_crop;
  std::function<void(AppHandle&)> editor_done;
  std::function<void(AppHandle&)> close_editor;
  // The editor's data commands run on task threads: EditorInfo as JSON text, an image file's bytes,
  // and the composed PNG of one item (the whole request: raw body and the x-index header).
  std::function<std::expected<std::string, std::string>(AppHandle&)> editor_info;
  std::function<std::expected<std::vector<std::uint8_t>, std::string>(AppHandle&, std::size_t index, bool full)>
      editor_image;
  std::function<std::expected<void, std::string>(AppHandle&, const desktop::CommandCall& request)>
      editor_save_background;
  // Where a drop on the wheel goes, by its action: the job queue, the editor, the sign-in gate.
  std::function<void(Job)> submit_job;
  std::function<void(AppHandle&, std::vector<std::filesystem::path>, Action)> open_editor;
  std::function<void(AppHandle&, std::vector<std::filesystem::path>, Action)> run_or_request_sign_in;
};

ShellParts default_shell_parts();

}  // namespace kov
