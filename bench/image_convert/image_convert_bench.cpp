// What the engine adds to an image job: the same conversion (a 2000x1500 PNG photo to JPG)
// through image_action, and as the same vips and vipsheader command lines run directly, one after
// another. Prints the engine / direct ratio of the median times.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kov/engines/image_actions.hpp"
#include "kov/engines/tool_dirs.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Command = std::vector<std::string>;

struct Setup {
  kov::ToolDirs tools;
  fs::path source;
  fs::path engine_output;
  // The command lines the engine runs for this job, with a scratch folder of their own.
  std::vector<std::pair<fs::path, Command>> direct;
};

Setup* g_setup = nullptr;  // made in main before any benchmark runs, read-only afterwards

// The program with stdin, stdout and stderr on /dev/null, waited for: a plain command-line run.
bool run_direct(const fs::path& program, const Command& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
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
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_EngineConvert(benchmark::State& state) {
  for (auto _ : state) {
    const auto r = kov::image_action(g_setup->tools, g_setup->source, kov::Format::Png,
                                     kov::act::Convert{kov::Format::Jpg}, g_setup->engine_output, kov::CancelFlag{});
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
}

void BM_DirectVips(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& [program, args] : g_setup->direct) {
      if (!run_direct(program, args)) state.SkipWithError("vips failed");
    }
  }
}

// The console report, plus each benchmark's median real time for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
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

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/kov-bench-image-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  const char* path = std::getenv("PATH");
  Setup setup{kov::ToolDirs{kov::split_search_path(path ? path : "/usr/bin"), std::nullopt}, dir / "photo.png",
              dir / "engine.jpg", {}};
  const auto vips = kov::find_tool(setup.tools, "vips");
  const auto vipsheader = kov::find_tool(setup.tools, "vipsheader");
  if (!vips || !vipsheader) {
    std::fprintf(stderr, "vips or vipsheader not found\n");
    return 1;
  }
  // A noisy three-band picture, so the encoders have real work.
  const fs::path noise = dir / "noise.v";
  const fs::path bands = dir / "bands.v";
  if (!run_direct(*vips, {"gaussnoise", noise.string(), "2000", "1500", "--mean", "128", "--sigma", "50"}) ||
      !run_direct(*vips, {"bandjoin", noise.string() + " " + noise.string() + " " + noise.string(), bands.string()}) ||
      !run_direct(*vips, {"pngsave", bands.string(), setup.source.string()})) {
    std::fprintf(stderr, "cannot make the photo\n");
    return 1;
  }
  const fs::path scratch = dir / "direct";
  fs::create_directories(scratch);
  const std::string decoded = (scratch / "decoded.png").string();
  setup.direct = {
      {*vips, {"autorot", setup.source.string() + "[fail_on=truncated]", decoded + "[compression=0]"}},
      {*vipsheader, {"-f", "bands", decoded}},
      {*vips, {"jpegsave", decoded, (dir / "direct.jpg").string(), "--Q", "90", "--optimize-coding"}},
  };
  g_setup = &setup;

  benchmark::RegisterBenchmark("BM_EngineConvert", BM_EngineConvert)
      ->Iterations(3)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_DirectVips", BM_DirectVips)
      ->Iterations(3)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto engine = reporter.medians.find("BM_EngineConvert");
  const auto direct = reporter.medians.find("BM_DirectVips");
  if (engine != reporter.medians.end() && direct != reporter.medians.end() && direct->second > 0) {
    std::printf("engine / direct vips (median real time): %.3f\n", engine->second / direct->second);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
