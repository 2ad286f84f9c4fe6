// What the engine adds to an ffmpeg job: the same conversion (a 2 s 640x360 clip with sound to
// MP4) through media_action, and as the same command line run directly with its output thrown
// away. Prints the engine / direct ratio of the median times.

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

#include "kov/core/ffmpeg_plan.hpp"
#include "kov/engines/ffmpeg_runner.hpp"
#include "kov/engines/media_actions.hpp"
#include "kov/engines/process_runner.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Setup {
  kov::ToolDirs tools;
  fs::path ffmpeg;
  fs::path source;
  fs::path engine_output;
  fs::path direct_output;
  kov::ArgList direct_args;
};

Setup* g_setup = nullptr;  // made in main before any benchmark runs, read-only afterwards

// ffmpeg with stdin, stdout and stderr on /dev/null, waited for: the plain command-line run.
bool run_direct(const fs::path& program, const kov::ArgList& args) {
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
    const auto r = kov::media_action(g_setup->tools, g_setup->source, kov::Format::Mov,
                                     kov::act::Convert{kov::Format::Mp4}, g_setup->engine_output, kov::CancelFlag{},
                                     [](double fraction) { benchmark::DoNotOptimize(fraction); });
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
}

void BM_DirectFfmpeg(benchmark::State& state) {
  for (auto _ : state) {
    if (!run_direct(g_setup->ffmpeg, g_setup->direct_args)) state.SkipWithError("ffmpeg failed");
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
  char tmpl[] = "/tmp/kov-bench-video-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;
  const char* path = std::getenv("PATH");
  Setup setup{kov::ToolDirs{kov::split_search_path(path ? path : "/usr/bin"), std::nullopt}, {}, dir / "clip.mov",
              dir / "engine.mp4", dir / "direct.mp4", {}};
  const auto ffmpeg = kov::find_tool(setup.tools, "ffmpeg");
  if (!ffmpeg) {
    std::fprintf(stderr, "ffmpeg not found\n");
    return 1;
  }
  setup.ffmpeg = *ffmpeg;
  const kov::ArgList make = {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=640x360:r=25:d=2",
                             "-f", "lavfi", "-i", "sine=d=2", "-pix_fmt", "yuv420p", setup.source.string()};
  if (!kov::run_tool_checked(setup.ffmpeg, make, kov::CancelFlag{})) {
    std::fprintf(stderr, "cannot make the clip\n");
    return 1;
  }
  // Both sides encode H.264 with the encoder the engine picks; one engine job first, so the
  // once-per-process encoder probe is not part of any measurement.
  kov::Encoders encoders = kov::default_encoders();
  encoders.h264 = kov::detect_hw_encoder(setup.ffmpeg);
  setup.direct_args = kov::ffmpeg_convert_args(setup.source.string(), setup.direct_output.string(), kov::Format::Mp4,
                                               encoders);
  g_setup = &setup;
  if (!kov::media_action(setup.tools, setup.source, kov::Format::Mov, kov::act::Convert{kov::Format::Mp4},
                         setup.engine_output, kov::CancelFlag{}, {})) {
    std::fprintf(stderr, "the engine cannot convert the clip\n");
    return 1;
  }

  benchmark::RegisterBenchmark("BM_EngineConvert", BM_EngineConvert)
      ->Iterations(3)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_DirectFfmpeg", BM_DirectFfmpeg)
      ->Iterations(3)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto engine = reporter.medians.find("BM_EngineConvert");
  const auto direct = reporter.medians.find("BM_DirectFfmpeg");
  if (engine != reporter.medians.end() && direct != reporter.medians.end() && direct->second > 0) {
    std::printf("engine / direct ffmpeg (median real time): %.3f\n", engine->second / direct->second);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
