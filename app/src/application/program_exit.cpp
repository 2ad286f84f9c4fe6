#include "application/program_exit.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "application/application.hpp"
#include "base/log_line.hpp"
#include "base/spawn_thread.hpp"

namespace kov::app {

namespace {

// The write end of the pipe that carries caught signals to their thread. A signal handler can
// reach nothing else; set once by watch_exit_signals.
std::atomic<int> g_signal_pipe{-1};

void on_exit_signal(int signal) {
  const int saved = errno;
  const int fd = g_signal_pipe.load();
  const auto byte = static_cast<unsigned char>(signal);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace

void stop_work_for_exit(Application& app, std::chrono::milliseconds grace) {
  if (!app.jobs().stop(grace))
    log_line(app.environment, "exit: the running batch did not stop within " + std::to_string(grace.count()) + " ms");
}

void request_exit(Application& app, int code, std::chrono::milliseconds grace) {
  std::call_once(app.exit_requested(), [&app, code, grace] {
    spawn_thread([&app, code, grace] {
      stop_work_for_exit(app, grace);
      app.desktop.quit(code);
    });
  });
}

void request_quit(Application& app) {
  if (app.quit_waits().exchange(true)) {
    log_line(app.environment, "exit: quit again: the saves under way are stopped");
    request_exit(app, 0);
    return;
  }
  if (!app.editor().when_saves_end(app, [&app] { request_exit(app, 0); })) request_exit(app, 0);
}

void watch_exit_signals(Application& app) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;  // the signals keep their default: ending at once
  spawn_thread([&app, read_end = fds[0]] {
    for (;;) {
      unsigned char signal = 0;
      const ssize_t n = ::read(read_end, &signal, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1) return;
      log_line(app.environment, std::string("exit: ") + signal_name(signal) + " received");
      request_exit(app, 0);
    }
  });
  g_signal_pipe.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = on_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
}

}  // namespace kov::app
