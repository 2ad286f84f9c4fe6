#pragma once
// Opening an address in the user's default browser through xdg-open.

#include <string>

namespace kov {

// Starts xdg-open (found on PATH) with the address as its only argument, in a session of its own
// with its standard streams on /dev/null, and returns without waiting for it: the program is
// started by a short-lived intermediate process, so it never becomes our child. False when xdg-open
// is missing or could not be started.
bool open_in_browser(const std::string& address);

}  // namespace kov
