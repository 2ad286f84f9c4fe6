#pragma once
// The hand-over of an installation: a detached shell script, in a session of its own, waits for the
// program to end, runs the setup program with "/S", appends the installer's exit code to the
// installer log (opened by the program, in a folder of this user's, never through a link) and
// starts the program again once it has ended. The script is a constant; the values reach it only
// as positional arguments, so no path is ever read as shell text.
//
// The program's end reaches the script as the end of a pipe that only the program writes to: a
// process number can be handed to another process meanwhile, and a process counts as ended in /proc
// (its main thread a zombie) while its other threads still hold its descriptors, the
// single-instance lock among them, which a new start would then find taken.

#include <expected>
#include <filesystem>
#include <string_view>

#include "kov/engines/engine_error.hpp"
#include "kov/engines/unique_fd.hpp"

namespace kov::app {

struct Handover {
  int program_end = -1;                 // ProgramEnd::watch of the program; its end waited for, at most 60 s
  std::filesystem::path setup;          // run with the single argument "/S"
  std::filesystem::path installer_log;  // gets "{ms} update: installer exited {code}"; empty: no line
  std::filesystem::path executable;     // started again, without arguments, once the setup has run
};

// The script, run by "/bin/sh -c" with $1 to $3 = setup, "log" when descriptor 3 is the installer log
// (else empty), executable; descriptor 4 is the program's end.
extern const std::string_view kHandoverScript;

// A process's end as a descriptor: the read end of a pipe whose write end only that process holds
// (close-on-exec, so no program it starts gets it), which reads end-of-file once the process has ended
// and closed its descriptors. This process's own: the write end stays open for the rest of its life,
// one descriptor for each call (one call for each hand-over, which ends the program).
class ProgramEnd {
 public:
  // Failed with the system's text when no pipe can be made.
  [[nodiscard]] static std::expected<ProgramEnd, engines::EngineError> of_this_process();
  explicit ProgramEnd(engines::UniqueFd watch) : watch_(std::move(watch)) {}
  int watch() const { return watch_.get(); }

 private:
  engines::UniqueFd watch_;
};

// Starts the script (with the installer log open as its descriptor 3, when it can be opened) and returns as soon as it
// runs on its own (the program does not wait for it). Failed with the system's text when the shell cannot be started.
[[nodiscard]] std::expected<void, engines::EngineError> start_handover(const Handover& handover);

// The running program's executable, from /proc/self/exe; Failed with the system's text.
[[nodiscard]] std::expected<std::filesystem::path, engines::EngineError> running_executable();

}  // namespace kov::app
