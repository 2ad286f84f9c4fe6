#include "base/standard_error.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>

namespace kov::app {

void write_to_standard_error(std::string_view text, int fd) {
  // A write to a closed pipe raises SIGPIPE on the writing thread: blocked here, it stays pending
  // instead of being delivered, and is then taken back unless it was already pending before.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t old_mask;
  if (::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask) != 0) return;
  sigset_t pending;
  sigemptyset(&pending);
  const bool pending_before = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  bool broken = false;
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      broken = errno == EPIPE;
      break;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (broken && !pending_before) {
    const timespec no_wait{};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

}  // namespace kov::app
