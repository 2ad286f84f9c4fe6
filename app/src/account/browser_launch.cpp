#include "account/browser_launch.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

extern char** environ;

namespace kov {

namespace {

// Only absolute PATH entries: an empty or relative one would let the current folder supply the program.
std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    const std::filesystem::path dir(rest.substr(0, colon));
    if (dir.is_absolute()) {
      const auto candidate = dir / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// In the forked processes: only async-signal-safe calls, since other threads of ours may have held
// locks at the moment of the fork.
[[noreturn]] void exec_detached(char* const argv[]) {
  const pid_t grandchild = ::fork();
  if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
  ::setsid();
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
  }
  ::close_range(3, ~0U, 0);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::execve(argv[0], argv, environ);
  ::_exit(127);
}

}  // namespace

bool open_in_browser(const std::string& address) {
  const auto program = find_program("xdg-open");
  if (!program) return false;
  std::string program_text = program->string();
  std::string address_text = address;
  char* const argv[] = {program_text.data(), address_text.data(), nullptr};
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) exec_detached(argv);
  // The intermediate process ends right after its own fork; reaping it keeps no zombie around.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kov
