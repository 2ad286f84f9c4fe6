#include "editor/editor_window.hpp"

#include "application/application.hpp"
#include "base/log_line.hpp"

namespace kov::app {

using namespace kov::core;

double editor_window_height(const Action& action) { return is_action<act::Crop>(action) ? 640.0 : 720.0; }

void open_editor_window(Application& app, double height) {
  desktop::Desktop& desk = app.desktop;
  if (!desk.has_window(kEditorLabel)) {
    desktop::WindowSpec spec;
    spec.label = kEditorLabel;
    spec.page = kEditorPage;
    spec.title = app.config.product_name;
    spec.width = kEditorWidth;
    spec.height = height;
    // Apply composes and encodes full-size pictures in the page for seconds; the wheel and the toast,
    // in the shared process, must go on answering meanwhile.
    spec.own_web_process = true;
    // A new page loads the edit by itself when it starts: no event.
    if (auto made = desk.create_window(spec); !made) {
      log_line(app.environment, "editor: window failed: " + made.error());
      return;
    }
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
  if (desk.has_window(kEditorLabel)) desk.hide_window(kEditorLabel);
}

}  // namespace kov::app
