#include "updater/update_handover.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "kov/engines/child_environment.hpp"
#include "kov/engines/own_folder.hpp"
#include "kov/engines/unique_fd.hpp"

namespace kov::app {

using namespace kov::engines;

// The outer shell only puts the real work in the background and ends, so the work is nobody's
// child once the program has exited, and the program has no child to reap meanwhile. Descriptor 4
// reads end-of-file once the program has ended: the setup program runs then, or after 60 s all the
// same; the program starts again only once the old one has ended, since a start beside it would only
// hand its command line over to it and end, leaving no program once the old one goes.
// The installer log comes open as descriptor 3 (when $2 is "log"): the program opened it in its own
// folder, so nothing written after it has ended can follow a link planted under its name.
const std::string_view kHandoverScript = R"sh(setup=$1 log=$2 exe=$3
(
  timeout 60 cat <&4 >/dev/null 2>&1
  "$setup" /S 3>&- 4<&-
  code=$?
  if [ "$log" = log ]; then
    printf '%s update: installer exited %s\n' "$(date +%s%3N)" "$code" >&3 2>/dev/null
  fi
  exec 3>&-
  cat <&4 >/dev/null 2>&1
  exec 4<&-
  "$exe" &
) </dev/null &
)sh";

namespace {

constexpr const char* kShell = "/bin/sh";

constexpr int kLogDescriptor = 3;
constexpr int kProgramEndDescriptor = 4;

// The installer log, open for appending in its folder; none when either is not this user's own or
// cannot be made.
UniqueFd open_installer_log(const std::filesystem::path& log) {
  if (log.empty()) return {};
  auto folder = open_own_folder(log.parent_path(), MissingFolder::Make);
  if (!folder) return {};
  auto file = open_own_file_to_append(folder->get(), log.filename().string());
  return file ? std::move(*file) : UniqueFd{};
}

// Errno of a failed spawn setup or start; 0 when the shell runs. `log`, when open, is the script's
// descriptor 3 (else /dev/null is), `program_end` its descriptor 4.
int spawn_shell(const std::vector<std::string>& args, const UniqueFd& log, int program_end, pid_t& pid) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return rc;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  // Standard input from /dev/null, output and error inherited, nothing else of ours (the display
  // connection, sockets) kept open in a process that outlives us. A session of its own, so the
  // program's end (or its terminal's) does not take the script along; signals start clean.
  int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0 && program_end == kLogDescriptor) rc = EINVAL;  // the log's place: never handed over so
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, program_end, kProgramEndDescriptor);
  if (rc == 0) {
    rc = log.is_open() ? posix_spawn_file_actions_adddup2(&actions, log.get(), kLogDescriptor)
                       : posix_spawn_file_actions_addopen(&actions, kLogDescriptor, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, kProgramEndDescriptor + 1);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The installer, and the new version it starts, get the environment without the program's secrets.
  const std::vector<char*> env = child_environment();
  if (rc == 0) rc = posix_spawn(&pid, kShell, &actions, &attr, argv.data(), env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

[[nodiscard]] std::expected<void, EngineError> start_handover(const Handover& handover) {
  const UniqueFd log = open_installer_log(handover.installer_log);
  const std::vector<std::string> args = {"sh",
                                         "-c",
                                         std::string(kHandoverScript),
                                         "kov-update",
                                         handover.setup.string(),
                                         log.is_open() ? "log" : "",
                                         handover.executable.string()};
  pid_t pid = -1;
  if (int rc = spawn_shell(args, log, handover.program_end, pid); rc != 0)
    return std::unexpected(failed_from_errno(rc));
  // The outer shell ends at once, leaving the work running on its own; it fails only when it could
  // not put the work in the background.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(failed_from_errno(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(EngineError::failed("the update script could not start"));
  }
  return {};
}

[[nodiscard]] std::expected<ProgramEnd, EngineError> ProgramEnd::of_this_process() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(failed_from_errno(errno));
  // ends[1] is deliberately never closed: the process's own end closes it.
  return ProgramEnd(UniqueFd(ends[0]));
}

[[nodiscard]] std::expected<std::filesystem::path, EngineError> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(failed_from(ec));
  return path;
}

}  // namespace kov::app
