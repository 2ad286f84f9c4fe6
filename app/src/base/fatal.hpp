#pragma once
// Start-up and thread-creation failures the program cannot go on from (threads: spawn_thread.hpp).

#include <string_view>

namespace kov::app {

inline constexpr int kExitFatal = 101;

// Writes the message and a line feed to standard error and ends the process with code 101, without
// running static destructors (other threads may still be using those objects).
[[noreturn]] void fatal_exit(std::string_view message);

}  // namespace kov::app
