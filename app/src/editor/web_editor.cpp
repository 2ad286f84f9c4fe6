#include "editor/web_editor.hpp"

#include <fmt/format.h>

#include <algorithm>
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

// The toast's title while a quit waits for the saves under way.
constexpr const char* kQuitWaitsTitle = "Thoát sau khi lưu xong";

// The finished toast of an edit's saves: `total` images, of which `saved` were written, and the error
// that stopped the rest (or the note that they were cancelled), if any.
void show_saves_toast(Application& app, std::vector<std::filesystem::path> saved, std::size_t total,
                      std::optional<std::string> error, std::optional<std::string> note = std::nullopt) {
  ToastPayload p;
  p.title = action_progress_label(act::AddBackground{});
  p.completed = saved.size();
  p.total = total;
  p.progress = 1.0;  // finished, also when an error stopped it, as a batch is
  p.running = false;
  p.error = std::move(error);
  p.note = std::move(note);
  if (!saved.empty()) p.last_output = saved.back();
  emit_toast_update(app, std::move(p));
}

// "a.jpg, b.jpg": the names of the items from `first` on.
std::string names_from(const std::vector<std::filesystem::path>& files, std::size_t first) {
  std::string names;
  for (std::size_t i = first; i < files.size(); ++i) {
    if (!names.empty()) names += ", ";
    names += files[i].filename().string();
  }
  return names;
}

}  // namespace

std::unique_ptr<Editor> make_editor() { return std::make_unique<WebEditor>(); }

void WebEditor::open_editor(Application& app, std::vector<std::filesystem::path> files, Action action) {
  const double height = editor_window_height(action);
  const std::string title = action_title(action);
  const OpenedEdit opened = slot_.open(std::move(files), std::move(action));
  window_closed_ = false;
  if (opened.replaced)
    log_line(app.environment, fmt::format("editor: edit {} ({}) opens while edit {} is still open; that one goes on "
                                          "until its page ends it",
                                          opened.id, title, *opened.replaced));
  // A save of the edit replaced goes on out of sight.
  show_saves_out_of_sight(app);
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

void WebEditor::show_saves_out_of_sight(Application& app) {
  const bool quitting = quit_waits_;
  std::size_t saved = 0;
  std::size_t total = 0;
  for (const SaveUnderWay& save : slot_.saves()) {
    if (!quitting && !out_of_sight(save)) continue;
    saved += save.saved;
    total += save.files.size();
  }
  if (total == 0) return;
  ToastPayload p;
  p.title = quitting ? kQuitWaitsTitle : action_progress_label(act::AddBackground{});
  p.completed = saved;
  p.total = total;
  p.progress = static_cast<double>(saved) / static_cast<double>(total);
  p.running = true;
  // Shown until the saves end: their last toast (editor_done, or a failure) hides it in turn.
  show_toast(app);
  send_toast_update(app, p);
}

void WebEditor::after_saves_if_none(Application& app) {
  if (!after_saves_ || !slot_.saves().empty()) return;
  log_line(app.environment, "exit: the saves under way have ended");
  std::exchange(after_saves_, {})();
}

void WebEditor::editor_saving(Application& app, EditRef edit, bool running) {
  const auto files = slot_.files(edit);
  if (!files || !slot_.set_saving(edit, running)) return;
  if (running) {
    log_line(app.environment, fmt::format("editor: {} saves {} image(s)", edit_text(edit), files->size()));
    show_saves_out_of_sight(app);
  } else {
    after_saves_if_none(app);
  }
}

void WebEditor::editor_window_closing(Application& app) {
  window_closed_ = true;
  // The page ends the edit it shows, unless its save is under way: that save goes on out of sight.
  app.desktop.emit_to(kEditorLabel, "editor:closed", "null");
  const std::size_t saves = slot_.saves().size();
  log_line(app.environment, fmt::format("editor: window closed by the user{}",
                                        saves ? fmt::format("; {} save(s) go on", saves) : std::string()));
  show_saves_out_of_sight(app);
}

void WebEditor::editor_window_closed(Application& app) {
  // The window and its page are gone (the page had finished its work first); an edit left in the slot
  // would be loaded by the next window's page on its own, before any drop asked for it.
  slot_.take();
  // Nor is any page left to finish the earlier edits. The next window is prepared when a wheel next
  // offers an edit (or built by the next edit).
  slot_.drop_earlier();
  window_closed_ = false;
  after_saves_if_none(app);
}

void WebEditor::stop_saves_out_of_sight(Application& app) {
  std::string ids;
  for (const SaveUnderWay& save : slot_.saves()) {
    if (!out_of_sight(save)) continue;
    ids += (ids.empty() ? "" : ",") + std::to_string(save.id);
  }
  // The page stops them and ends each edit (editor_cancel), which the toast then tells.
  if (!ids.empty()) app.desktop.emit_to(kEditorLabel, "editor:stop", "[" + ids + "]");
}

bool WebEditor::when_saves_end(Application& app, std::function<void()> then) {
  const auto saves = slot_.saves();
  if (saves.empty()) return false;
  after_saves_ = std::move(then);
  quit_waits_ = true;
  log_line(app.environment, fmt::format("exit: quit waits for {} save(s) under way", saves.size()));
  show_saves_out_of_sight(app);
  return true;
}

void WebEditor::end_saves_at_exit(Application& app, std::chrono::milliseconds grace) {
  {
    std::unique_lock lock(writes_mutex_);
    exiting_ = true;
    if (!writes_ended_.wait_for(lock, grace, [this] { return writes_ == 0; }))
      log_line(app.environment, "exit: an image was still being written");
  }
  for (const SaveUnderWay& save : slot_.saves())
    log_line(app.environment, fmt::format("exit: edit {} not saved: {} of {} image(s) written; not written: {}",
                                          save.id, save.saved, save.files.size(), names_from(save.files, save.saved)));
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
  const bool current = slot_.is_current(edit);
  const bool shown = current && !window_closed_;
  auto saved = slot_.take_saved(edit);
  close_editor(app, edit);
  if (edit && known)
    log_line(app.environment, fmt::format("editor: {} done, {} image(s) saved{}", edit_text(edit), saved.size(),
                                          shown     ? ""
                                          : current ? " with its window closed"
                                                    : " beside a later edit"));
  if (!saved.empty()) {
    const std::size_t total = saved.size();
    show_saves_toast(app, std::move(saved), total, std::nullopt);
  }
  after_saves_if_none(app);
}

void WebEditor::editor_cancel(Application& app, EditRef edit, std::optional<std::string> failure) {
  const auto files = slot_.files(edit);
  const bool current = slot_.is_current(edit);
  const bool shown = current && !window_closed_;
  const char* where = current ? "with its window closed" : "beside a later edit";
  // The page shows the failure of the edit it shows; a save that failed out of sight (beside a later
  // edit, or after its window was closed) has nobody looking at it, so the toast says what was saved of
  // it and why it stopped. The page sends a failure only for such a save.
  if (failure && files) {
    auto saved = slot_.take_saved(edit);
    log_line(app.environment, fmt::format("editor: {} failed {} after {} of {} image(s): {}", edit_text(edit), where,
                                          saved.size(), files->size(), *failure));
    close_editor(app, edit);
    show_saves_toast(app, std::move(saved), files->size(), std::move(failure));
    after_saves_if_none(app);
    return;
  }
  // A save out of sight stopped from the toast: the toast tells what it had written.
  const auto saves = slot_.saves();
  const bool stopped_save = files && std::ranges::any_of(saves, [&](const SaveUnderWay& s) {
                              return (!edit || s.id == *edit) && out_of_sight(s);
                            });
  // A page that has not yet heard which edit it shows (Escape right after the drop) names none: the
  // log names the current one.
  EditRef named = edit;
  if (!named)
    if (const auto current_edit = slot_.snapshot()) named = current_edit->id;
  if (named && files)
    log_line(app.environment, fmt::format("editor: {} cancelled{}", edit_text(named),
                                          shown     ? ""
                                          : current ? " (its window was closed)"
                                                    : " (a later edit is shown)"));
  auto saved = stopped_save ? slot_.take_saved(edit) : std::vector<std::filesystem::path>{};
  close_editor(app, edit);
  if (stopped_save) show_saves_toast(app, std::move(saved), files->size(), std::nullopt, "Cancelled");
  after_saves_if_none(app);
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
  {
    const std::lock_guard lock(writes_mutex_);
    // Past this point the process ends without waiting: a write begun now could be cut short.
    if (exiting_) return std::unexpected(std::string("Kov Convert is ending"));
    ++writes_;
  }
  auto stored = run_editor_save_background(slot_, app.engine_env(), request);
  {
    const std::lock_guard lock(writes_mutex_);
    --writes_;
  }
  writes_ended_.notify_all();
  if (stored) show_saves_out_of_sight(app);
  return stored;
}

}  // namespace kov::app
