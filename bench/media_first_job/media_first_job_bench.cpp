// Whether the first media job of a run still pays for something a later job does not (the H.264
// encoder probe): each measurement is a fresh process of this benchmark that starts the way the
// program does and then runs the same conversion twice, timing each. The first job starts at once
// (while the probe's ffmpeg runs share the machine with it), or one second after start-up, as a
// user's first drop comes. MP3 and WebM jobs never encode H.264, so their first job should cost
// what a later one does; an MP4 job, which needs the probe's answer, is shown for comparison.
// Beside them, the plan's ffmpeg command run directly.
//
// Child mode (used by the benchmark itself): bench_media_first_job --child FORMAT SOURCE FOLDER DELAY_MS

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "actions/media_actions.hpp"
#include "engine_vs_direct.hpp"
#include "kov/core/ffmpeg_plan.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/h264_probe.hpp"
#include "process_figures.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 7;

struct Target {
  const char* name;
  kov::core::Format format;
};
const Target kTargets[] = {
    {"mp3", kov::core::Format::Mp3}, {"webm", kov::core::Format::Webm}, {"mp4", kov::core::Format::Mp4}};

std::optional<kov::core::Format> target_format(std::string_view name) {
  for (const Target& t : kTargets) {
    if (name == t.name) return t.format;
  }
  return std::nullopt;
}

double convert_ms(const kov::engines::EngineEnv& env, const fs::path& source, kov::core::Format target,
                  const fs::path& output) {
  const kov::engines::SourceFile file{source, kov::core::Format::Mov, kov::core::FormatKind::Video, 1};
  const kov::core::Action action = kov::core::act::Convert{target};
  const kov::engines::CancelFlag cancel;
  const kov::engines::ProgressFn progress = [](double) {};
  const auto start = Clock::now();
  const auto r = kov::engines::convert_media(kov::engines::EngineJob{env, file, action, output, cancel, progress});
  if (!r) return -1.0;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A fresh process: start-up as the program's, then the first and a later job; prints both times.
int child(const char* format_name, const fs::path& source, const fs::path& folder, int delay_ms) {
  const auto format = target_format(format_name);
  if (!format) return 2;
  const kov::engines::EngineEnv env{kov::bench::path_tools(), {}};
  kov::engines::start_h264_encoder_probe(env.tools);
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  const double first = convert_ms(env, source, *format, folder / (std::string("first.") + format_name));
  const double later = convert_ms(env, source, *format, folder / (std::string("later.") + format_name));
  if (first < 0.0 || later < 0.0) return 1;
  std::printf("%.3f %.3f\n", first, later);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3], argv[4], std::atoi(argv[5]));

  const kov::bench::ScratchDir scratch_dir("first-job");
  if (scratch_dir.path().empty()) return 1;
  const fs::path& dir = scratch_dir.path();
  const kov::engines::ToolDirs tools = kov::bench::path_tools();
  const auto ffmpeg = kov::engines::find_tool(tools, "ffmpeg");
  if (!ffmpeg) {
    std::fprintf(stderr, "ffmpeg not found\n");
    return 1;
  }
  const fs::path source = dir / "clip.mov";
  if (!kov::bench::run_direct(
          *ffmpeg, {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=1", "-f", "lavfi",
                    "-i", "sine=d=1", "-pix_fmt", "yuv420p", source.string()})) {
    std::fprintf(stderr, "cannot make the clip\n");
    return 1;
  }
  // The probe runs only when software encoding is not forced.
  ::unsetenv("KOV_SOFTWARE_ENCODE");
  const fs::path self = kov::bench::self_executable();
  std::printf("%d fresh processes per target and start; times in ms (median)\n", kRuns);
  std::printf("%-6s %-16s %10s %10s %14s %14s\n", "target", "first job", "first", "later", "first - later",
              "direct ffmpeg");
  for (const Target& t : kTargets) {
    std::vector<double> directs;
    for (int i = 0; i < kRuns; ++i) {
      const auto direct = kov::bench::measure_process(
          *ffmpeg, kov::core::ffmpeg_convert_args(source.string(), (dir / (std::string("direct.") + t.name)).string(),
                                                  t.format, kov::core::default_encoders()));
      if (direct.ok) directs.push_back(direct.wall_ms);
    }
    for (const int delay_ms : {0, 1000}) {
      std::vector<double> firsts, laters;
      for (int i = 0; i < kRuns; ++i) {
        const fs::path report = dir / "report.txt";
        const auto run = kov::bench::measure_process(
            self, {"--child", t.name, source.string(), dir.string(), std::to_string(delay_ms)}, report);
        double first = 0.0, later = 0.0;
        std::ifstream in(report);
        if (run.ok && (in >> first >> later)) {
          firsts.push_back(first);
          laters.push_back(later);
        }
      }
      if (firsts.empty()) {
        std::printf("%-6s the engine's job failed\n", t.name);
        continue;
      }
      const double first = kov::bench::median(firsts);
      const double later = kov::bench::median(laters);
      std::printf("%-6s %-16s %10.1f %10.1f %14.1f %14.1f\n", t.name, delay_ms == 0 ? "at start-up" : "1 s after start",
                  first, later, first - later, kov::bench::median(directs));
    }
  }
  return 0;
}
