#include "process_figures.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace kov::bench {

namespace {

// The job runs under GNU time, which forks it from its own small process and writes its peak. The kernel
// counts the memory a process had before it ran a new program as part of that process's peak (ru_maxrss), so
// a job started straight from here would report at least this benchmark's size: a spawned `true` reported a
// parent's 300 MiB. Forked from GNU time, it starts from GNU time's megabyte or so.
constexpr const char* kTime = "/usr/bin/time";

// GNU time's file: the peak in KiB on its last line; 0 when there is none.
double peak_kib_in(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return std::strtod(last.c_str(), nullptr);
}

}  // namespace

ProcessFigures measure_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::filesystem::path& stdout_file) {
  std::string peak_file = (std::filesystem::temp_directory_path() / "kov-bench-peak.XXXXXX").string();
  const int peak_fd = ::mkstemp(peak_file.data());
  if (peak_fd < 0) return {};
  ::close(peak_fd);
  const std::string peak_arg = "--output=" + peak_file;
  std::vector<char*> argv = {const_cast<char*>(kTime), const_cast<char*>("--quiet"), const_cast<char*>("--format=%M"),
                             const_cast<char*>(peak_arg.c_str()), const_cast<char*>("--")};
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const char* out = stdout_file.empty() ? "/dev/null" : stdout_file.c_str();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  ProcessFigures figures;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, kTime, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::filesystem::remove(peak_file);
    return figures;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  figures.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  figures.peak_mib = peak_kib_in(peak_file) / 1024.0;
  std::error_code ec;
  std::filesystem::remove(peak_file, ec);
  // GNU time exits with the job's status (and says nothing of its own with --quiet).
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && figures.peak_mib > 0;
  return figures;
}

std::filesystem::path self_executable() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

}  // namespace kov::bench
