#pragma once
// The editor's window: an ordinary window (it takes the focus) labelled "editor" that shows
// editor.html. It is built on the first edit and only hidden when an edit ends, so the next edit
// finds its page loaded and restarts it with "editor:load". When the user closes it with the title
// bar's button the window is gone, and the next edit builds a new one.

#include "kov/core/action.hpp"
#include "kov/desktop/desktop.hpp"

namespace kov::app {

class Application;

inline constexpr const char* kEditorLabel = "editor";
inline constexpr const char* kEditorPage = "editor.html";
inline constexpr double kEditorWidth = 500.0;

// Logical inner height: 640 for a crop, 720 for anything else.
double editor_window_height(const core::Action& action);

// Main thread. Builds the window, or resizes the hidden one, tells its page to reload, shows it and
// gives it the focus. A window that cannot be built is logged ("editor: window failed: ...").
void open_editor_window(Application& app, double height);

// Main thread (or queued to it): hides the window when it exists.
void hide_editor_window(desktop::Desktop& desk);

}  // namespace kov::app
