#pragma once
// Runs helper programs found on PATH with fixed arguments (no shell), their standard streams on
// /dev/null and no other descriptor of ours: waited for, or started detached.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kov::desktop {

// The program `name` in the first absolute PATH entry that holds it as an executable file; an
// empty or relative entry would let the current folder supply the program, so those are skipped.
std::optional<std::filesystem::path> find_program(std::string_view name);

// The exit status, or why it could not be started / did not exit normally.
[[nodiscard]] std::expected<int, std::string> run_program(const std::vector<std::string>& argv);

// Starts argv[0] (a path, never searched for) in a session of its own and returns without waiting
// for it: a short-lived intermediate process starts it, so it never becomes our child and nothing
// is left to reap. False when the intermediate process could not be made; a program that cannot
// be executed is not noticed.
bool start_detached(const std::vector<std::string>& argv);

}  // namespace kov::desktop
