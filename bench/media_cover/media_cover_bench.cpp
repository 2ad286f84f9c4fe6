// What a cover picture costs a job on sound: 180 s of AAC in an MP4 with a cover picture against
// the same sound without one, made into WebM and MOV (which set the cover aside), into M4A (which
// keeps it) and stripped of its metadata, each job run the way the entry runs it (the engine
// table, the output check included). The runs of both files
// alternate, so a machine whose speed drifts slows both alike; the median of each and their ratio
// are printed. The cover should cost little: the sound is encoded once either way.
//
// bench_media_cover [RUNS]   (RUNS per file and job, 5 when not given)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "actions/engine_job.hpp"
#include "engine_vs_direct.hpp"
#include "entry/engine_table.hpp"
#include "kov/core/action.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/tool_run.hpp"
#include "process_figures.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kov::core::Action;
using kov::core::Format;

struct Job {
  const char* label;
  Action action;
};

// One job on one file through the engine table; the time in ms, or a negative value when it failed.
double job_ms(const kov::engines::EngineEnv& env, const fs::path& source, const Action& action,
              const fs::path& output) {
  const kov::engines::SourceFile file{source, Format::Mp4, kov::core::FormatKind::Video, fs::file_size(source)};
  const kov::engines::CancelFlag cancel;
  const kov::engines::ProgressFn progress = [](double) {};
  const kov::engines::OutputTarget target(output);
  const auto start = Clock::now();
  const auto r = kov::engines::run_engine(kov::engines::EngineJob{env, file, action, target, cancel, progress});
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", source.filename().c_str(), r.error().display().c_str());
    return -1.0;
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const kov::bench::ScratchDir scratch_dir("media-cover");
  if (scratch_dir.path().empty()) return 1;
  const fs::path& dir = scratch_dir.path();
  const kov::engines::EngineEnv env{kov::bench::path_tools(), {}};
  const auto ffmpeg = kov::engines::find_tool(env.tools, "ffmpeg");
  if (!ffmpeg) {
    std::fprintf(stderr, "ffmpeg not found\n");
    return 1;
  }
  const fs::path bare = dir / "sound.mp4";
  const fs::path covered = dir / "sound with cover.mp4";
  const fs::path cover = dir / "cover.jpg";
  const bool made =
      kov::bench::run_direct(*ffmpeg, {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=44100:d=180", "-c:a", "aac", bare.string()}) &&
      kov::bench::run_direct(*ffmpeg, {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=600x600",
                                       "-frames:v", "1", cover.string()}) &&
      kov::bench::run_direct(
          *ffmpeg, {"-v", "error", "-nostdin", "-y", "-i", bare.string(), "-i", cover.string(), "-map", "0", "-map",
                    "1", "-c", "copy", "-disposition:v", "attached_pic", covered.string()});
  if (!made) {
    std::fprintf(stderr, "cannot make the sources\n");
    return 1;
  }
  // The H.264 choice is software here, as on a machine without a hardware encoder.
  ::setenv("KOV_SOFTWARE_ENCODE", "1", 1);

  const Job jobs[] = {
      {"WebM", kov::core::act::Convert{Format::Webm}},
      {"MOV", kov::core::act::Convert{Format::Mov}},
      {"M4A", kov::core::act::Convert{Format::M4a}},
      {"Remove Metadata", kov::core::act::RemoveMetadata{}},
  };
  std::printf("180 s of AAC in MP4; %d runs of each, alternating; times in ms (median)\n", runs);
  std::printf("%-16s %12s %12s %8s\n", "job", "with cover", "without", "ratio");
  for (const Job& job : jobs) {
    std::vector<double> with_cover, without;
    for (int i = 0; i < runs; ++i) {
      // Each file goes first in every other round.
      const bool covered_first = i % 2 == 0;
      const double first = job_ms(env, covered_first ? covered : bare, job.action, dir / "out-first");
      const double second = job_ms(env, covered_first ? bare : covered, job.action, dir / "out-second");
      const double a = covered_first ? first : second;
      const double b = covered_first ? second : first;
      if (a < 0.0 || b < 0.0) return 1;
      with_cover.push_back(a);
      without.push_back(b);
    }
    const double a = kov::bench::median(with_cover);
    const double b = kov::bench::median(without);
    std::printf("%-16s %12.1f %12.1f %8.2f\n", job.label, a, b, a / b);
  }
  return 0;
}
