#include "editor/web_editor.hpp"

#include <fmt/format.h>

#include <utility>

#include "application/application.hpp"
#include "base/log_line.hpp"
#include "editor/editor_commands.hpp"
#include "editor/editor_window.hpp"
#include "kov/core/actions.hpp"
#include "kov/core/try.hpp"
#include "toast/toast.hpp"

namespace kov::app {

using namespace kov::core;

namespace {

std::string edit_text(EditRef edit) { return edit ? fmt::format("edit {}", *edit) : std::string("the edit"); }

// The finished toast of an edit's saves: `total` images, of which `saved` were written, and the error
// that stopped the rest, if any.
void show_saves_toast(Application& app, std::vector<std::filesystem::path> saved, std::size_t total,
                      std::optional<std::string> error) {
  ToastPayload p;
  p.title = action_progress_label(act::AddBackground{});
  p.completed = saved.size();
  p.total = total;
  p.progress = 1.0;  // finished, also when an error stopped it, as a batch is
  p.running = false;
  p.error = std::move(error);
  if (!saved.empty()) p.last_output = saved.back();
  emit_toast_update(app, std::move(p));
}

}  // namespace

std::unique_ptr<Editor> make_editor() { return std::make_unique<WebEditor>(); }

void WebEditor::open_editor(Application& app, std::vector<std::filesystem::path> files, Action action) {
  const double height = editor_window_height(action);
  const std::string title = action_title(action);
  const OpenedEdit opened = slot_.open(std::move(files), std::move(action));
  if (opened.replaced)
    log_line(app.environment, fmt::format("editor: edit {} ({}) opens while edit {} is still open; that one goes on "
                                          "until its page ends it",
                                          opened.id, title, *opened.replaced));
  app.desktop.run_on_main([this, &app, height] {
    // A window the user closed took its page along: nothing is left to finish the earlier edits.
    if (!app.desktop.has_window(kEditorLabel)) slot_.drop_earlier();
    open_editor_window(app, height);
  });
}

void WebEditor::close_editor(Application& app, EditRef edit) {
  const auto ended = slot_.take(edit);
  // The window shows the current edit: it stays while a later edit is current.
  if (!slot_.has_edit()) hide_editor_window(app.desktop);
  if (edit && !ended) log_line(app.environment, fmt::format("editor: {} had already ended", edit_text(edit)));
}

void WebEditor::prepare_editor(Application& app) { prepare_editor_window(app); }

void WebEditor::editor_window_closed(Application&) {
  // The window and its page are gone; an edit left in the slot would be loaded by the next window's
  // page on its own, before any drop asked for it.
  slot_.take();
  // Nor is any page left to finish the earlier edits. The next window is prepared when a wheel next
  // offers an edit (or built by the next edit).
  slot_.drop_earlier();
}

[[nodiscard]] std::expected<void, std::string> WebEditor::editor_crop(Application& app, EditRef edit, std::uint32_t x,
                                                                      std::uint32_t y, std::uint32_t width,
                                                                      std::uint32_t height) {
  auto files = KOV_TRY(slot_.files(edit));
  close_editor(app, edit);
  app.submit_job(Job{std::move(files), act::Crop{CropRect{x, y, width, height}}});
  return {};
}

void WebEditor::editor_done(Application& app, EditRef edit) {
  const bool known = slot_.files(edit).has_value();
  const bool shown = slot_.is_current(edit);
  auto saved = slot_.take_saved(edit);
  close_editor(app, edit);
  if (edit && known)
    log_line(app.environment, fmt::format("editor: {} done, {} image(s) saved{}", edit_text(edit), saved.size(),
                                          shown ? "" : " beside a later edit"));
  if (saved.empty()) return;
  const std::size_t total = saved.size();
  show_saves_toast(app, std::move(saved), total, std::nullopt);
}

void WebEditor::editor_cancel(Application& app, EditRef edit, std::optional<std::string> failure) {
  const auto files = slot_.files(edit);
  const bool shown = slot_.is_current(edit);
  // The page shows the failure of the edit it shows; a save that failed beside a later edit has
  // nobody looking at it, so the toast says what was saved of it and why it stopped.
  if (failure && files && !shown) {
    auto saved = slot_.take_saved(edit);
    log_line(app.environment, fmt::format("editor: {} failed beside a later edit after {} of {} image(s): {}",
                                          edit_text(edit), saved.size(), files->size(), *failure));
    close_editor(app, edit);
    show_saves_toast(app, std::move(saved), files->size(), std::move(failure));
    return;
  }
  if (edit && files)
    log_line(app.environment,
             fmt::format("editor: {} cancelled{}", edit_text(edit), shown ? "" : " (a later edit is shown)"));
  close_editor(app, edit);
}

[[nodiscard]] std::expected<std::string, std::string> WebEditor::editor_info(Application& app) {
  return run_editor_info(slot_, app.engine_env());
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> WebEditor::editor_image(Application& app,
                                                                                            EditRef edit,
                                                                                            std::size_t index,
                                                                                            bool full) {
  return run_editor_image(slot_, app.engine_env(), index, full, edit);
}

[[nodiscard]] std::expected<void, std::string> WebEditor::editor_save_background(Application& app,
                                                                                 const desktop::CommandCall& request) {
  return run_editor_save_background(slot_, app.engine_env(), request);
}

}  // namespace kov::app
