#pragma once
// The environment of every program the application starts (the tools, the update installer): its
// own, without the secrets it holds. The console key (KOV_CONSOLE_KEY) signs the user in to the
// console service; no other program has any use for it, and each one that held it could show it
// to anything that reads its environment.

#include <vector>

namespace kov::engines {

// Pointers into the process environment, null-terminated, for execve and posix_spawn. Valid until
// the environment changes; build it right before starting the program.
std::vector<char*> child_environment();

}  // namespace kov::engines
