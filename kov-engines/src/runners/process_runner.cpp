#include "kov/engines/tool_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/unique_fd.hpp"
#include "runners/line_reader.hpp"
#include "runners/tool_spawn.hpp"
#include "runners/write_failure.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// The longest the calling thread goes without reading the cancel flag.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr std::size_t kFailureTextLength = 120;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::optional<int> make_pipe(Pipe& p) {
  int fds[2];
  // Close-on-exec so no other child started meanwhile (by any thread) keeps our pipe ends open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return std::nullopt;
}

// A descriptor that becomes readable when the child ends, so the caller wakes at once instead of at
// its next look; none where the kernel has no process descriptors, and then the caller sleeps.
// Called through syscall(): glibc's <sys/pidfd.h> lacks C linkage guards in some Debian 12 point
// releases, so its wrapper does not link from C++ there. The kernel sets close-on-exec itself.
class ExitWatch {
 public:
  explicit ExitWatch(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U))) {}

  // Returns when the child has ended or `timeout` has passed, whichever comes first (a signal
  // may end it earlier; the caller looks again either way).
  void wait(std::chrono::milliseconds timeout) const {
    if (!fd_.is_open()) {
      std::this_thread::sleep_for(timeout);
      return;
    }
    pollfd watch{fd_.get(), POLLIN, 0};
    ::poll(&watch, 1, static_cast<int>(timeout.count()));
  }

 private:
  UniqueFd fd_;
};

// Kills the child's whole group and reaps the child; errors are of no use here and ignored.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

[[nodiscard]] std::expected<ToolOutput, EngineError> run_tool(const ToolRun& run) {
  const std::filesystem::path& program = run.program;
  const LineFn ignore = [](std::string_view) {};
  const LineFn& on_stdout = run.on_stdout ? run.on_stdout : ignore;
  const LineFn& on_stderr = run.on_stderr ? run.on_stderr : ignore;
  const CancelFlag& cancel = run.cancel;
  Pipe out;
  Pipe err;
  if (run.stdout_fd < 0) {
    if (auto e = make_pipe(out)) return std::unexpected(failed_from_errno(*e));
  }
  if (auto e = make_pipe(err)) return std::unexpected(failed_from_errno(*e));
  const auto spawned =
      spawn_tool_process(program, run.args, run.working_dir, run.stdout_fd < 0 ? out.write.get() : run.stdout_fd,
                         err.write.get(), run.fd3);
  // The child has its copies; ours must go, or the readers would never see end of file.
  out.write.reset();
  err.write.reset();
  if (!spawned) {
    return std::unexpected(EngineError::failed(fmt::format(
        "{}: {}", lossy_utf8(program.native()), std::error_code(spawned.error(), std::system_category()).message())));
  }
  const pid_t pid = *spawned;

  std::vector<std::string> tail;
  std::thread stdout_reader;
  std::thread stderr_reader;
  try {
    // Each reader owns its end and closes it when it is done.
    if (out.read.is_open()) {
      stdout_reader = std::thread(
          [fd = std::move(out.read), &on_stdout]() mutable { detail::read_stdout_lines(std::move(fd), on_stdout); });
    }
    stderr_reader = std::thread([fd = std::move(err.read), &on_stderr, &tail]() mutable {
      tail = detail::read_stderr_lines(std::move(fd), on_stderr);
    });
  } catch (const std::system_error& e) {
    // No thread to drain a pipe: stop the child rather than let it block on a full pipe.
    kill_and_reap(pid);
    out.read.reset();
    err.read.reset();
    if (stdout_reader.joinable()) stdout_reader.join();
    return std::unexpected(EngineError::failed(e.what()));
  }

  std::expected<ToolOutput, EngineError> result = std::unexpected(EngineError::cancelled());
  // The child is not reaped before the loop below, so its pid cannot name another process yet.
  const ExitWatch exit_watch(pid);
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result = ToolOutput{{}, WIFEXITED(status) && WEXITSTATUS(status) == 0};
      break;
    }
    if (r < 0) {
      if (errno == EINTR) continue;
      result = std::unexpected(failed_from_errno(errno));
      break;
    }
    if (cancel.is_set()) {
      kill_and_reap(pid);
      result = std::unexpected(EngineError::cancelled());
      break;
    }
    exit_watch.wait(kPollInterval);
  }
  if (stdout_reader.joinable()) stdout_reader.join();
  stderr_reader.join();
  if (result) result->stderr_tail = std::move(tail);
  return result;
}

[[nodiscard]] std::expected<void, EngineError> require_success(const std::expected<ToolOutput, EngineError>& run) {
  if (!run) return std::unexpected(run.error());
  if (run->success) return {};
  return std::unexpected(EngineError::failed(tool_failure_text(run->stderr_tail)));
}

namespace {

// Lines tools print after the one that names the cause: ffmpeg's summaries of a failure it has
// already explained, its log folding, the stream list it prints once it gives up, its closing
// statistics and those of its encoders.
bool says_nothing_of_the_cause(std::string_view piece) {
  constexpr std::string_view kPrefixes[] = {"Conversion failed!",
                                            "Last message repeated",
                                            "Error initializing output stream",
                                            "Cannot find a matching stream",
                                            "Could not write header for output file",
                                            "Stream mapping:",
                                            "Stream #"};
  constexpr std::string_view kParts[] = {"Error marking filters as finished",
                                         "] Qavg: ", "muxing overhead: ", "frames left in the queue on closing"};
  for (const std::string_view prefix : kPrefixes) {
    if (piece.starts_with(prefix)) return true;
  }
  for (const std::string_view part : kParts) {
    if (piece.find(part) != std::string_view::npos) return true;
  }
  return false;
}

// A line without ffmpeg's log context in front ("[mov @ 0x5600a1b2c3d0] ", or nested as in
// "[auto_aresample_0 @ 0x5] [SWR @ 0x6] "): the address changes from run to run, and the name is
// ffmpeg's inner part, not anything of the user's.
std::string_view without_log_context(std::string_view piece) {
  constexpr std::string_view kAddress = " @ 0x";
  while (piece.starts_with('[')) {
    const std::size_t close = piece.find("] ");
    if (close == std::string_view::npos) break;
    const std::string_view context = piece.substr(1, close - 1);
    const std::size_t at = context.rfind(kAddress);
    if (at == std::string_view::npos || at == 0) break;
    const std::string_view address = context.substr(at + kAddress.size());
    if (address.empty() ||
        !std::ranges::all_of(address, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
      break;
    }
    piece = trim_ascii_white(piece.substr(close + 2));
  }
  return piece;
}

}  // namespace

std::string tool_failure_text(const std::vector<std::string>& stderr_tail) {
  // A write that found no room is the cause whatever the tool printed after it (vips's "unix
  // error: Unknown error -1", pandoc's backtrace), and the system says it best.
  for (auto it = stderr_tail.rbegin(); it != stderr_tail.rend(); ++it) {
    if (auto text = system_write_failure(*it)) return std::move(*text);
  }
  for (auto it = stderr_tail.rbegin(); it != stderr_tail.rend(); ++it) {
    const std::string_view line = trim_ascii_white(*it);
    const std::string_view piece = without_log_context(line);
    if (piece.empty() || says_nothing_of_the_cause(line) || says_nothing_of_the_cause(piece)) continue;
    return std::string(first_chars(piece, kFailureTextLength));
  }
  return "unknown error";
}

}  // namespace kov::engines
