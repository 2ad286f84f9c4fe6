#pragma once
// The editor's window: an ordinary window (it takes the focus) labelled "editor" that shows
// editor.html, in a web process of its own. It is built hidden when a wheel first offers an edit (see
// wheel_painted), ahead of the drop, and only hidden when an edit ends, so the next edit finds its page
// loaded (or loading) and restarts it with "editor:load". When an edit ends, its page's process is
// renewed: a large picture leaves hundreds of megabytes behind in it, which only the end of the process
// gives back. When the user closes it with the title bar's button the window is gone, and the next
// wheel that offers an edit prepares another (or the next edit builds one).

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

// Main thread. Builds the window hidden when there is none: its page is loaded and waits for an edit.
// A window that cannot be built is logged as above.
void prepare_editor_window(Application& app);

// Main thread (or queued to it): hides the window when it exists, and renews its page's process.
void hide_editor_window(desktop::Desktop& desk);

}  // namespace kov::app
