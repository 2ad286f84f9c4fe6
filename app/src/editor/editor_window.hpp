#pragma once
// The editor's window: an ordinary window (it takes the focus) labelled "editor" that shows
// editor.html, in a web process of its own. It is built hidden ahead of the first edit and only hidden
// when an edit ends, so the next edit finds its page loaded and restarts it with "editor:load". When
// an edit ends, its page's process is renewed: a large picture leaves hundreds of megabytes behind in
// it, which only the end of the process gives back. When the user closes it with the title bar's
// button the window is gone, and a new one is prepared (or built by the next edit).

#include <chrono>

#include "kov/core/action.hpp"
#include "kov/desktop/desktop.hpp"

namespace kov::app {

class Application;

inline constexpr const char* kEditorLabel = "editor";
inline constexpr const char* kEditorPage = "editor.html";
inline constexpr double kEditorWidth = 500.0;
// How long after the wheel's page has loaded the editor's window is prepared (see prepare_editor_window).
inline constexpr std::chrono::seconds kEditorPrepareDelay{4};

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
