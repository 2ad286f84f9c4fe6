#pragma once
// Opening a web address in the user's default browser.

#include <string>

namespace kov::desktop {

// Starts xdg-open (looked up on the absolute entries of PATH) with the address as its only
// argument, detached, and returns without waiting for it. False when xdg-open is missing or could
// not be started.
bool open_in_browser(const std::string& address);

}  // namespace kov::desktop
