#pragma once
// The environment of every program the application starts (the tools, the update installer): its
// own, without the secrets it holds. The console key (KOV_CONSOLE_KEY) signs the user in to the
// console service; no other program has any use for it, and each one that held it could show it
// to anything that reads its environment.

#include <vector>

#include "kov/engines/user_places.hpp"

namespace kov::engines {

// Takes the secrets out of the process environment, so that no program started from here on
// inherits them, whoever starts it (the desktop's browser and file manager, the web views' helper
// processes, the tools, the installer), and returns the process environment as a lookup that still
// answers them with the values they had. For the program's edge, while the process has one thread:
// it changes the environment.
[[nodiscard]] EnvLookup withdraw_secrets_from_environment();

// Pointers into the process environment, null-terminated, for execve and posix_spawn. Valid until
// the environment changes; build it right before starting the program.
std::vector<char*> child_environment();

}  // namespace kov::engines
