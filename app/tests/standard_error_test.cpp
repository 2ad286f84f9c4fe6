// Standard error as a pipe whose reader has gone: the text is lost, the process goes on (or ends
// with its own code), never killed by SIGPIPE.
#include "base/standard_error.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/fatal.hpp"
#include "base/log_line.hpp"
#include "env_table.hpp"

namespace kov::app {
namespace {

// Runs `act` in a child whose standard error is a pipe with no reader left and SIGPIPE at its
// default (ending the process); returns the child's wait status.
int status_with_closed_standard_error(const std::function<int()>& act) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::close(fds[0]);
    ::dup2(fds[1], STDERR_FILENO);
    ::_exit(act());
  }
  ::close(fds[0]);
  ::close(fds[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// No SIGPIPE is left pending for the process either, to end it once someone unblocks it.
int pipe_signal_pending() {
  sigset_t pending;
  return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 ? 3 : 0;
}

TEST(StandardError, AClosedPipeLosesTheTextNotTheProcess) {
  const struct {
    const char* what;
    std::function<int()> act;
    int code;
  } cases[] = {
      {"a start-up error", []() -> int { fatal_exit("error while running Kov Convert: no display"); }, kExitFatal},
      {"a log line",
       [] {
         write_log_line("job failed: x", LogTarget{test::env_of({}), [] { return std::chrono::system_clock::now(); }});
         return pipe_signal_pending();
       },
       0},
      {"many texts",
       [] {
         for (int i = 0; i < 100; ++i) write_to_standard_error(std::string(70'000, 'x'));
         return pipe_signal_pending();
       },
       0},
  };
  for (const auto& c : cases) {
    const int status = status_with_closed_standard_error(c.act);
    EXPECT_TRUE(WIFEXITED(status)) << c.what << ": ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code) << c.what;
  }
}

}  // namespace
}  // namespace kov::app
