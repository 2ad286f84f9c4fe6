#pragma once
// Running external tools as child processes: output streamed line by line to callbacks while they
// run, the batch's cancel flag able to stop them and everything they started, and the last lines
// of their error output kept to explain a failure.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::engines {

struct ToolOutput {
  // The last 20 non-empty pieces of standard error, oldest first.
  std::vector<std::string> stderr_tail;
  bool success = false;  // exit code 0
};

// Called with one piece of output (a line without its LF/CR, never empty, lossy UTF-8), on a
// reader thread of the run: it must be safe to call from a thread other than the caller's.
using LineFn = std::function<void(std::string_view)>;

// One run of a tool.
struct ToolRun {
  std::filesystem::path program{};  // a path, never searched for
  std::vector<std::string> args{};  // handed over byte for byte
  // The child's current folder, for tools that put scratch files there; inherited when empty. A
  // folder that cannot be entered fails the start.
  std::filesystem::path working_dir{};
  // A file of the caller's (kept open and closed by the caller) that takes the child's standard
  // output instead of a pipe to on_stdout, for tools whose result is what they write there; -1:
  // the pipe.
  int stdout_fd = -1;
  // A file of the caller's (kept open and closed by the caller) that the child gets as its
  // descriptor 3 and opens as "/dev/fd/3", which names that open file rather than a directory
  // entry; -1: none.
  int fd3 = -1;
  CancelFlag cancel{};  // the batch's flag; a fresh one when the run cannot be cancelled
  LineFn on_stdout{};   // none: the output is read and dropped
  LineFn on_stderr{};   // none: only the tail is kept
};

// Starts the program with stdin from /dev/null, in a process group of its own. Blocks until the
// child has ended and both output streams are drained. A non-zero exit is a ToolOutput with success
// false; a failed start is Failed "{program}: {system text}"; a set cancel flag kills the whole
// group and gives Cancelled.
[[nodiscard]] std::expected<ToolOutput, EngineError> run_tool(const ToolRun& run);

// A run's outcome with a non-zero exit as Failed with tool_failure_text of its tail:
// `require_success(run_tool(...))`.
[[nodiscard]] std::expected<void, EngineError> require_success(const std::expected<ToolOutput, EngineError>& run);

// The newest trimmed tail piece that names the cause, else "unknown error"; at most 120
// characters, without ffmpeg's "[component @ 0x...] " in front. Empty pieces and the lines a tool
// prints after its cause ("Conversion failed!", "Last message repeated", "Error initializing
// output stream", closing statistics...) are passed over. A piece that reports a write without
// room (a full disk, a quota, a file-size limit) names the cause before all others, in the
// system's words alone: "No space left on device".
std::string tool_failure_text(const std::vector<std::string>& stderr_tail);

}  // namespace kov::engines
