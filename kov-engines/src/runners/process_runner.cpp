#include "kov/engines/job_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kov/core/lossy_text.hpp"
#include "runners/line_reader.hpp"
#include "kov/core/try.hpp"

extern char** environ;

namespace kov {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr std::size_t kFailureTextLength = 120;

struct Pipe {
  int read = -1;
  int write = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::optional<int> make_pipe(Pipe& p) {
  int fds[2];
  // Close-on-exec so no other child started meanwhile (by any thread) keeps our pipe ends open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read = fds[0];
  p.write = fds[1];
  return std::nullopt;
}

// Starts the child in a process group of its own with stdin from /dev/null and stdout/stderr on
// the pipes, in `working_dir` unless that is empty. Returns the pid or the errno of the failed start.
std::expected<pid_t, int> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      const std::filesystem::path& working_dir, const Pipe& out, const Pipe& err) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(rc);
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(rc);
  }
  int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  if (rc == 0 && !working_dir.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  // Its own group, so a cancel can kill whatever the tool started as well (pandoc's PDF engine
  // would otherwise hold the pipes open long after pandoc is gone). Signals start clean: the
  // shell may ignore SIGPIPE or block signals, and ignored signals survive exec.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

// Kills the child's whole group and reaps the child; errors are of no use here and ignored.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const std::size_t first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view s, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == count) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

}  // namespace

std::expected<ToolOutput, EngineError> run_tool(const std::filesystem::path& program,
                                                const std::vector<std::string>& args, const CancelFlag& cancel,
                                                const LineFn& on_stdout, const LineFn& on_stderr) {
  return run_tool_in(program, args, {}, cancel, on_stdout, on_stderr);
}

std::expected<ToolOutput, EngineError> run_tool_in(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const std::filesystem::path& working_dir, const CancelFlag& cancel,
                                                   const LineFn& on_stdout, const LineFn& on_stderr) {
  Pipe out;
  Pipe err;
  if (auto e = make_pipe(out)) return std::unexpected(failed_from_errno(*e));
  if (auto e = make_pipe(err)) {
    close_fd(out.read);
    close_fd(out.write);
    return std::unexpected(failed_from_errno(*e));
  }
  const auto spawned = spawn_child(program, args, working_dir, out, err);
  // The child has its copies; ours must go, or the readers would never see end of file.
  close_fd(out.write);
  close_fd(err.write);
  if (!spawned) {
    close_fd(out.read);
    close_fd(err.read);
    return std::unexpected(EngineError::failed(
        fmt::format("{}: {}", lossy_utf8(program.native()), std::error_code(spawned.error(), std::system_category()).message())));
  }
  const pid_t pid = *spawned;

  std::vector<std::string> tail;
  std::thread stdout_reader;
  std::thread stderr_reader;
  try {
    stdout_reader = std::thread([fd = out.read, &on_stdout] { detail::read_stdout_lines(fd, on_stdout); });
    out.read = -1;
    stderr_reader = std::thread([fd = err.read, &on_stderr, &tail] { tail = detail::read_stderr_lines(fd, on_stderr); });
    err.read = -1;
  } catch (const std::system_error& e) {
    // No thread to drain a pipe: stop the child rather than let it block on a full pipe.
    kill_and_reap(pid);
    close_fd(out.read);
    close_fd(err.read);
    if (stdout_reader.joinable()) stdout_reader.join();
    return std::unexpected(EngineError::failed(e.what()));
  }

  std::expected<ToolOutput, EngineError> result = std::unexpected(EngineError::cancelled());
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
    if (is_cancelled(cancel)) {
      kill_and_reap(pid);
      result = std::unexpected(EngineError::cancelled());
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  stdout_reader.join();
  stderr_reader.join();
  if (result) result->stderr_tail = std::move(tail);
  return result;
}

std::expected<void, EngineError> run_tool_checked(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args, const CancelFlag& cancel) {
  const LineFn ignore = [](std::string_view) {};
  auto out = KOV_TRY(run_tool(program, args, cancel, ignore, ignore));
  if (out.success) return {};
  return std::unexpected(EngineError::failed(tool_failure_text(out.stderr_tail)));
}

namespace {

// Lines tools print after the one that names the cause: ffmpeg's summaries of a failure it has
// already explained, its log folding, the stream list it prints once it gives up, and the AAC
// encoder's closing statistics.
bool says_nothing_of_the_cause(std::string_view piece) {
  constexpr std::string_view kPrefixes[] = {"Conversion failed!",
                                            "Last message repeated",
                                            "Error initializing output stream",
                                            "Cannot find a matching stream",
                                            "Could not write header for output file",
                                            "Stream mapping:",
                                            "Stream #"};
  constexpr std::string_view kParts[] = {"Error marking filters as finished", "] Qavg: "};
  for (const std::string_view prefix : kPrefixes) {
    if (piece.starts_with(prefix)) return true;
  }
  for (const std::string_view part : kParts) {
    if (piece.find(part) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string tool_failure_text(const std::vector<std::string>& stderr_tail) {
  for (auto it = stderr_tail.rbegin(); it != stderr_tail.rend(); ++it) {
    const std::string_view piece = trim(*it);
    if (piece.empty() || says_nothing_of_the_cause(piece)) continue;
    return std::string(first_chars(piece, kFailureTextLength));
  }
  return "unknown error";
}

}  // namespace kov
