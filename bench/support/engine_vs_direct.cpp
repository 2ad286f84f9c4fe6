/*
 * Shared helpers for the engine benchmarks: a scratch folder under /tmp, PATH's tool folders, a
 * silent direct spawn and a side-by-side runner. run_side_by_side registers both sides with one
 * schedule and hands the possibly extended command line to Google Benchmark. It runs them through
 * RatioReporter, which records each side's median aggregate while printing as the console reporter
 * does. Both medians are then looked up by the sides' registered names for the summary and the
 * ratio. run_engine_vs_direct only fixes the engine side's name and the schedule.
 */
#include "engine_vs_direct.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

extern char** environ;

namespace kov::bench {

using namespace kov::engines;

namespace {

// The console report, plus each benchmark's median real time for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps only the "median" aggregate rows, keyed by the function name, which is the name given to
  // RegisterBenchmark. The console output is left unchanged.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

ScratchDir::ScratchDir(std::string_view name) {
  // mkdtemp fills in the XXXXXX in place. On failure path_ stays empty, which every caller checks
  // before using the folder.
  std::string tmpl = "/tmp/kov-bench-" + std::string(name) + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  // The error_code overload of remove_all keeps the destructor from throwing when the folder is
  // already gone or only partly removable.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ToolDirs path_tools() {
  const char* path = std::getenv("PATH");
  // With PATH unset, only /usr/bin is searched.
  return ToolDirs{split_search_path(path != nullptr ? path : "/usr/bin"), std::nullopt};
}

bool run_direct(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // All three standard streams go to /dev/null, so the tool's output never mixes with the
  // benchmark's report.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // Success only when the program exits normally with status 0; death by a signal counts as
  // failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int run_side_by_side(int argc, char** argv, const Side& measured, const Side& baseline, const Schedule& schedule,
                     Medians* medians) {
  for (const Side* side : {&measured, &baseline}) {
    benchmark::RegisterBenchmark(side->name, side->body)
        ->Iterations(schedule.iterations)
        ->Repetitions(schedule.repetitions)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  // Put first, so the same flag given on the command line still wins.
  std::string interleave_flag = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  // The flag goes at index 1 because Initialize treats args[0] as the program name. The empty
  // check keeps the insert position valid.
  if (schedule.interleave && !args.empty()) args.insert(args.begin() + 1, interleave_flag.data());
  int arg_count = static_cast<int>(args.size());
  // Initialize may remove the flags it consumes and lower arg_count; the trailing null keeps the
  // usual argv shape.
  args.push_back(nullptr);
  benchmark::Initialize(&arg_count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto measured_median = reporter.medians.find(measured.name);
  const auto baseline_median = reporter.medians.find(baseline.name);
  // A side whose median never arrived, such as one filtered out by the command line or run with a
  // single repetition (no aggregates), ends here with status 0, no summary and `medians`
  // untouched.
  if (measured_median == reporter.medians.end() || baseline_median == reporter.medians.end()) return 0;
  if (medians != nullptr) *medians = Medians{measured_median->second, baseline_median->second};
  std::printf("median real time: %.*s %.1f ms, %.*s %.1f ms\n", static_cast<int>(measured.label.size()),
              measured.label.data(), measured_median->second, static_cast<int>(baseline.label.size()),
              baseline.label.data(), baseline_median->second);
  // The ratio line is skipped when the baseline's median is 0, so it never divides by zero.
  if (baseline_median->second > 0) {
    std::printf("%.*s / %.*s (median real time): %.3f\n", static_cast<int>(measured.label.size()),
                measured.label.data(), static_cast<int>(baseline.label.size()), baseline.label.data(),
                measured_median->second / baseline_median->second);
  }
  return 0;
}

int run_engine_vs_direct(int argc, char** argv, void (*engine)(benchmark::State&), const char* direct_name,
                         void (*direct)(benchmark::State&), std::string_view direct_label) {
  // For example, three iterations per repetition give seven repetition times per side; the
  // reported median is the fourth smallest of those seven.
  return run_side_by_side(argc, argv, Side{"BM_EngineConvert", engine, "engine"},
                          Side{direct_name, direct, direct_label},
                          Schedule{.iterations = 3, .repetitions = 7, .interleave = true});
}

}  // namespace kov::bench
