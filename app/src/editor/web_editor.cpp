#include "editor/web_editor.hpp"

#include <utility>

#include "application/application.hpp"
#include "editor/editor_commands.hpp"
#include "editor/editor_window.hpp"
#include "kov/core/actions.hpp"
#include "kov/core/try.hpp"
#include "toast/toast.hpp"

namespace kov::app {

using namespace kov::core;

std::unique_ptr<Editor> make_editor() { return std::make_unique<WebEditor>(); }

void WebEditor::open_editor(Application& app, std::vector<std::filesystem::path> files, Action action) {
  const double height = editor_window_height(action);
  slot_.open(std::move(files), std::move(action));
  app.desktop.run_on_main([&app, height] { open_editor_window(app, height); });
}

void WebEditor::close_editor(Application& app) {
  slot_.take();
  hide_editor_window(app.desktop);
}

void WebEditor::prepare_editor(Application& app) { prepare_editor_window(app); }

void WebEditor::editor_window_closed(Application& app) {
  // The window and its page are gone; an edit left in the slot would be loaded by the next window's
  // page on its own, before any drop asked for it.
  slot_.take();
  // Not from inside the closing window's teardown.
  app.desktop.post([&app] { prepare_editor_window(app); });
}

[[nodiscard]] std::expected<void, std::string> WebEditor::editor_crop(Application& app, std::uint32_t x,
                                                                      std::uint32_t y, std::uint32_t width,
                                                                      std::uint32_t height) {
  auto files = KOV_TRY(slot_.files());
  close_editor(app);
  app.submit_job(Job{std::move(files), act::Crop{CropRect{x, y, width, height}}});
  return {};
}

void WebEditor::editor_done(Application& app) {
  auto saved = slot_.take_saved();
  close_editor(app);
  if (saved.empty()) return;
  ToastPayload p;
  p.title = action_progress_label(act::AddBackground{});
  p.completed = saved.size();
  p.total = saved.size();
  p.progress = 1.0;
  p.running = false;
  p.last_output = saved.back();
  emit_toast_update(app, std::move(p));
}

void WebEditor::editor_cancel(Application& app) { close_editor(app); }

[[nodiscard]] std::expected<std::string, std::string> WebEditor::editor_info(Application& app) {
  return run_editor_info(slot_, app.engine_env());
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> WebEditor::editor_image(Application& app,
                                                                                            std::size_t index,
                                                                                            bool full) {
  return run_editor_image(slot_, app.engine_env(), index, full);
}

[[nodiscard]] std::expected<void, std::string> WebEditor::editor_save_background(Application& app,
                                                                                 const desktop::CommandCall& request) {
  return run_editor_save_background(slot_, app.engine_env(), request);
}

}  // namespace kov::app
