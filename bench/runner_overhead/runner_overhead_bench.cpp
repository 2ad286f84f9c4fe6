// What the process runner adds to every tool run: /bin/true through run_tool and require_success against the
// same program spawned and waited for directly (the per-process overhead, in milliseconds), then
// the time from setting the cancel flag of a running tool to run_tool's return, against a direct
// kill of the child's group and its reaping.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine_vs_direct.hpp"
#include "kov/engines/tool_run.hpp"
#include "process_figures.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kCancelAfter = 50ms;  // the tool runs this long before the flag is set
constexpr int kCancelTrials = 15;

const fs::path kTrue = "/bin/true";
const fs::path kSleep = "/bin/sleep";

void BM_Runner(benchmark::State& state) {
  for (auto _ : state) {
    if (!kov::engines::require_success(kov::engines::run_tool({.program = kTrue, .args = {}})))
      state.SkipWithError("runner failed");
  }
}

void BM_DirectSpawn(benchmark::State& state) {
  for (auto _ : state) {
    if (!kov::bench::run_direct(kTrue, {})) state.SkipWithError("spawn failed");
  }
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// From the moment the flag is set until run_tool has returned Cancelled.
double runner_cancel_ms() {
  const kov::engines::CancelFlag cancel;
  Clock::time_point set_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(kCancelAfter);
    set_at = Clock::now();
    cancel.set();
  });
  const kov::engines::LineFn ignore = [](std::string_view) {};
  const auto r = kov::engines::run_tool({.program = kSleep, .args = {"30"}, .cancel = cancel});
  const auto returned = Clock::now();
  canceller.join();
  if (r || !r.error().is_cancelled()) return -1.0;
  return ms_between(set_at, returned);
}

// From the decision to stop until the child's group is killed and the child reaped.
double direct_kill_ms() {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv = {const_cast<char*>(kSleep.c_str()), const_cast<char*>("30"), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, kSleep.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1.0;
  std::this_thread::sleep_for(kCancelAfter);
  const auto set_at = Clock::now();
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ms_between(set_at, Clock::now());
}

void print_latency(const char* label, double (*trial)()) {
  std::vector<double> values;
  for (int i = 0; i < kCancelTrials; ++i) {
    const double v = trial();
    if (v >= 0.0) values.push_back(v);
  }
  double worst = 0.0;
  for (double v : values) worst = std::max(worst, v);
  std::printf("cancel latency, %s: median %.2f ms, max %.2f ms (%zu runs)\n", label, kov::bench::median(values), worst,
              values.size());
}

}  // namespace

int main(int argc, char** argv) {
  kov::bench::Medians medians;
  const int status = kov::bench::run_side_by_side(
      argc, argv, kov::bench::Side{"BM_Runner", BM_Runner, "runner"},
      kov::bench::Side{"BM_DirectSpawn", BM_DirectSpawn, "direct spawn"},
      kov::bench::Schedule{.iterations = 40, .repetitions = 5, .interleave = true}, &medians);
  std::printf("runner overhead per process (median real time): %.2f ms (target at most 2 ms)\n",
              medians.measured_ms - medians.baseline_ms);
  print_latency("runner (flag set to return)", runner_cancel_ms);
  print_latency("direct group kill and reap", direct_kill_ms);
  return status;
}
