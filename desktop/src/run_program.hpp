#pragma once
// Runs a helper program found on PATH with fixed arguments (no shell), its standard streams on
// /dev/null, and waits for it.

#include <expected>
#include <string>
#include <vector>

namespace kov::desktop {

// The exit status, or why it could not be started / did not exit normally.
std::expected<int, std::string> run_program(const std::vector<std::string>& argv);

}  // namespace kov::desktop
