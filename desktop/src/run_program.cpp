#include "run_program.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kov::desktop {

std::expected<int, std::string> run_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected("no program");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(argv[0] + ": " + std::strerror(rc));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(argv[0] + ": " + std::strerror(errno));
  }
  if (WIFEXITED(status)) {
    // posix_spawnp reports a missing program through the child's exit code 127.
    if (WEXITSTATUS(status) == 127) return std::unexpected(argv[0] + ": not found");
    return WEXITSTATUS(status);
  }
  return std::unexpected(argv[0] + ": killed by a signal");
}

}  // namespace kov::desktop
