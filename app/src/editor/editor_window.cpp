#include "editor/editor_window.hpp"

#include "application/application.hpp"
#include "base/log_line.hpp"

namespace kov::app {

using namespace kov::core;

double editor_window_height(const Action& action) { return is_action<act::Crop>(action) ? 640.0 : 720.0; }

namespace {

[[nodiscard]] bool build_editor_window(Application& app, double height, bool visible) {
  desktop::WindowSpec spec;
  spec.label = kEditorLabel;
  spec.page = kEditorPage;
  spec.title = app.config.product_name;
  spec.width = kEditorWidth;
  spec.height = height;
  spec.visible = visible;
  // Apply composes and encodes full-size pictures in the page for seconds; the wheel and the toast,
  // in the shared process, must go on answering meanwhile.
  spec.own_web_process = true;
  // A save under way runs in that page: closing the window must not end it.
  spec.close_waits_for_page = true;
  if (auto made = app.desktop.create_window(spec); !made) {
    log_line(app.environment, "editor: window failed: " + made.error());
    return false;
  }
  return true;
}

}  // namespace

void prepare_editor_window(Application& app) {
  if (!app.desktop.has_window(kEditorLabel)) (void)build_editor_window(app, 640.0, false);
}

void open_editor_window(Application& app, double height) {
  desktop::Desktop& desk = app.desktop;
  if (!desk.has_window(kEditorLabel)) {
    // A new page loads the edit by itself when it starts: no event.
    if (!build_editor_window(app, height, true)) return;
    // The drop came from another program's window, which a window manager may leave focused when a
    // new window maps; the user's next key (Enter or Escape) is meant for the editor.
    desk.focus_window(kEditorLabel);
    return;
  }
  desk.resize_window(kEditorLabel, kEditorWidth, height);
  desk.emit_all("editor:load", "null");
  desk.show_window(kEditorLabel);
  desk.focus_window(kEditorLabel);
}

void hide_editor_window(desktop::Desktop& desk) {
  if (!desk.has_window(kEditorLabel)) return;
  desk.hide_window(kEditorLabel);
  // Once the page has finished what it still does, its process goes and a fresh one loads it.
  desk.renew_web_process(kEditorLabel);
}

}  // namespace kov::app
