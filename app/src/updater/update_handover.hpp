#pragma once
// The hand-over of an installation: a detached shell script, in a session of its own, waits for the
// program to end, runs the setup program with "/S", appends the installer's exit code to the
// installer log (opened by the program, in a folder of this user's, never through a link) and
// starts the program again. The script is a constant; the values reach it only
// as positional arguments, so no path is ever read as shell text.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "kov/engines/engine_error.hpp"

namespace kov::app {

struct Handover {
  pid_t program_pid = 0;                // waited for, at most 60 s
  std::filesystem::path setup;          // run with the single argument "/S"
  std::filesystem::path installer_log;  // gets "{ms} update: installer exited {code}"; empty: no line
  std::filesystem::path executable;     // started again, without arguments, once the setup has run
};

// The script, run by "/bin/sh -c" with $1 to $4 = pid, setup, "log" when descriptor 3 is the
// installer log (else empty), executable.
extern const std::string_view kHandoverScript;

// Starts the script (with the installer log open as its descriptor 3, when it can be opened) and returns as soon as it
// runs on its own (the program does not wait for it). Failed with the system's text when the shell cannot be started.
[[nodiscard]] std::expected<void, engines::EngineError> start_handover(const Handover& handover);

// The running program's executable, from /proc/self/exe; Failed with the system's text.
[[nodiscard]] std::expected<std::filesystem::path, engines::EngineError> running_executable();

}  // namespace kov::app
