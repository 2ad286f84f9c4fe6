#pragma once
// What a job outside the engine table (the cloud job, the program's own helpers) builds on: external
// tools run as child processes (output streamed line by line to callbacks while they run, the
// batch's cancel flag able to stop them and everything they started, the last lines of their error
// output kept to explain a failure), private work folders, whole-file writes, and the text of a
// PDF or a converted document.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kov/core/action.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/engine_env.hpp"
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

// Starts `program` (a path, never searched for) with `args` handed over byte for byte, stdin from
// /dev/null, in a process group of its own. Blocks until the child has ended and both output
// streams are drained. A non-zero exit is a ToolOutput with success false; a failed start is
// Failed "{program}: {system text}"; a set cancel flag kills the whole group and gives Cancelled.
std::expected<ToolOutput, EngineError> run_tool(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, const CancelFlag& cancel,
                                                const LineFn& on_stdout, const LineFn& on_stderr);

// run_tool with the child started in `working_dir` (inherited when empty), for tools that put
// scratch files in their current folder. A folder that cannot be entered fails the start.
std::expected<ToolOutput, EngineError> run_tool_in(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const std::filesystem::path& working_dir, const CancelFlag& cancel,
                                                   const LineFn& on_stdout, const LineFn& on_stderr);

// run_tool without callbacks; a non-zero exit becomes Failed with tool_failure_text of the tail.
std::expected<void, EngineError> run_tool_checked(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args, const CancelFlag& cancel);

// The newest trimmed tail piece that names the cause, else "unknown error"; at most 120
// characters. Empty pieces and the lines a tool prints after its cause ("Conversion failed!",
// "Last message repeated", "Error initializing output stream", ...) are passed over.
std::string tool_failure_text(const std::vector<std::string>& stderr_tail);

class WorkDir {
 public:
  explicit WorkDir(std::filesystem::path path) : path_(std::move(path)) {}
  WorkDir(WorkDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  WorkDir& operator=(WorkDir&& other) noexcept;
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  ~WorkDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  void remove() noexcept;
  std::filesystem::path path_;
};

// Creates a new folder with mode 0700. The name takes the next value of a process-wide counter;
// a name that already exists (possibly planted by someone else) is never used: the next value is
// tried instead. Errors: Failed with the system's text.
std::expected<WorkDir, EngineError> make_work_dir();

// The temporary folder work folders go into: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_root();

// Creates the file, or truncates it when it exists, and writes every byte. On error a partly
// written file may remain; callers turn the error into Failed with failed_from.
std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// The text of every page, joined by two line feeds (also around pages without text). A page whose
// text layer cannot be read gives empty text; a page that cannot be loaded at all fails the job
// with Unreadable (file name) rather than returning the text cut short.
std::expected<std::string, EngineError> pdf_text(const EngineEnv& env, const std::filesystem::path& source);

// Writes the converted document to `output`, which the caller publishes (or deletes on error).
// Errors: Message (unsupported action, source or target), Unreadable (pandoc could not read the
// source), NotFound/Failed from finding or installing pandoc and typst, Failed, Cancelled.
std::expected<void, EngineError> convert_document(const EngineEnv& env, const std::filesystem::path& source,
                                                  core::Format source_format, const core::Action& action,
                                                  const std::filesystem::path& output, const CancelFlag& cancel);

}  // namespace kov::engines
