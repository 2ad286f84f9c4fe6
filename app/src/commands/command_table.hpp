#pragma once
// The page commands: one table of {name, window, where it runs, handler}. A command is accepted
// only from the window whose page uses it; from any other window it does not exist. Most run to
// their end on the main thread; the editor's three data commands run as tasks of their own and
// answer when they end. Each handler reads its arguments and answers the page.

#include "kov/desktop/types.hpp"

namespace kov::app {

class Application;

// Main thread. False when the call is no command for its window: the layer then answers
// "Command NAME not found". True when the call was answered, or handed to a task that will.
bool dispatch_command(Application& app, desktop::CommandCall call, desktop::ReplyPtr reply);

}  // namespace kov::app
