#pragma once
// The page commands: each name is routed to its behaviour, its arguments are read, and the page is
// answered. A command is accepted only from the window whose page uses it; from any other window
// it does not exist. Six commands run to their end on the main thread; the editor's three data
// commands run as tasks of their own and answer when they end.

#include <optional>
#include <string_view>

#include "kov/desktop/types.hpp"

namespace kov {

struct AppHandle;

// The label of the only window that may call `name`; none for a name that is no command.
std::optional<std::string_view> command_window(std::string_view name);

// Main thread. False when the call is no command for its window: the layer then answers
// "Command NAME not found". True when the call was answered, or handed to a task that will.
bool dispatch_command(AppHandle& app, desktop::CommandCall call, desktop::ReplyPtr reply);

}  // namespace kov
