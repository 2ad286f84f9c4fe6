#include "runners/tool_spawn.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "kov/engines/child_environment.hpp"

namespace kov::engines {

namespace {

constexpr std::size_t kChildStack = 64 * 1024;
constexpr int kHandedFd = 3;

// Everything the child needs, prepared before it exists: between the clone and the exec it shares
// the parent's memory (the parent thread is suspended meanwhile), so it may only read this, call
// async-signal-safe functions and write `error`.
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;  // null: inherited
  int out_fd = -1;
  int err_fd = -1;
  int fd3 = -1;  // -1: nothing handed over at 3
  pid_t parent = 0;
  int error = 0;  // the errno of the failed step, written by the child before it exits
};

// dup2 onto itself would leave the close-on-exec flag set: clear it instead.
int move_fd(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0);
  return ::dup2(fd, target) < 0 ? -1 : 0;
}

// The kernel's own record for rt_sigaction; only the default handler is ever set through it.
struct KernelSigaction {
  void (*handler)(int) = SIG_DFL;
  unsigned long flags = 0;
  void (*restorer)() = nullptr;
  unsigned long mask = 0;
};

void reset_reserved_signal(int sig) {
  KernelSigaction dfl;
  ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
}

[[noreturn]] void child_fails(ChildPlan& plan) {
  plan.error = errno;
  ::_exit(127);
}

int child_main(void* arg) {
  auto& plan = *static_cast<ChildPlan*>(arg);
  // The parent's handlers must never run here: every signal back to its default, still blocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    // glibc refuses its own reserved real-time signals, but an "ignored" on them inherited from
    // whoever started the program would still pass on to the tool: ask the kernel directly.
    if (::sigaction(s, &dfl, nullptr) != 0 && s != SIGKILL && s != SIGSTOP) reset_reserved_signal(s);
  }
  // Its own group, so a cancel can kill whatever the tool starts as well.
  if (::setpgid(0, 0) != 0) child_fails(plan);
  // Killed when the thread that started it ends: with the program, however the program ends.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(plan);
  // The parent may have died before the line above took effect; then nobody would send the signal.
  if (::getppid() != plan.parent) ::_exit(127);
  // A program started with its standard streams closed can have its pipe ends among 0 to 3: move
  // them out of the way before putting anything there.
  const auto out_of_the_way = [](int fd) { return fd > kHandedFd ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, kHandedFd + 1); };
  const int out_fd = out_of_the_way(plan.out_fd);
  const int err_fd = out_of_the_way(plan.err_fd);
  const int fd3 = plan.fd3 < 0 ? -1 : out_of_the_way(plan.fd3);
  if (out_fd < 0 || err_fd < 0 || (plan.fd3 >= 0 && fd3 < 0)) child_fails(plan);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) child_fails(plan);
  if (move_fd(null_fd, STDIN_FILENO) != 0 || move_fd(out_fd, STDOUT_FILENO) != 0 || move_fd(err_fd, STDERR_FILENO) != 0)
    child_fails(plan);
  if (fd3 >= 0 && move_fd(fd3, kHandedFd) != 0) child_fails(plan);
  // Nothing else: a descriptor another thread opened without close-on-exec, or one the program was
  // started with, is not the tool's to hold (and could keep a pipe or a file of ours open).
  ::closefrom(fd3 >= 0 ? kHandedFd + 1 : kHandedFd);
  if (plan.working_dir && ::chdir(plan.working_dir) != 0) child_fails(plan);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  child_fails(plan);
}

}  // namespace

[[nodiscard]] std::expected<pid_t, int> spawn_tool_process(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           const std::filesystem::path& working_dir, int out_fd,
                                                           int err_fd, int fd3) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const std::vector<char*> envp = child_environment();

  ChildPlan plan;
  plan.program = program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.working_dir = working_dir.empty() ? nullptr : working_dir.c_str();
  plan.out_fd = out_fd;
  plan.err_fd = err_fd;
  plan.fd3 = fd3;
  plan.parent = ::getpid();

  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(errno);

  // No signal may reach the child before it has reset the handlers it shares with us.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  // Like vfork: the child runs on its own stack in our memory, and this thread waits until it has
  // called exec or exited. No copy of the program's memory is made for a tool.
  const pid_t pid =
      ::clone(child_main, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kChildStack);

  if (pid < 0) return std::unexpected(clone_error);
  if (plan.error != 0) {
    // It never ran the tool: reap it here.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(plan.error);
  }
  return pid;
}

}  // namespace kov::engines
