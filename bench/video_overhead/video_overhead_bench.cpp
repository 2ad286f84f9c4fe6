// What the engine adds to an ffmpeg job: the same conversion (a 2 s 640x360 clip with sound to
// MP4) through media_action, and as the same command line run directly with its output thrown
// away. Prints the engine / direct ratio of the median times.

#include <cstdio>
#include <filesystem>

#include "actions/media_actions.hpp"
#include "engine_vs_direct.hpp"
#include "kov/core/ffmpeg_plan.hpp"
#include "kov/engines/tool_run.hpp"
#include "runners/ffmpeg_runner.hpp"
#include "runners/h264_probe.hpp"

namespace {

namespace fs = std::filesystem;

struct Setup {
  kov::engines::ToolDirs tools;
  fs::path ffmpeg;
  fs::path source;
  fs::path engine_output;
  fs::path direct_output;
  kov::core::ArgList direct_args;
};

Setup* g_setup = nullptr;  // made in main before any benchmark runs, read-only afterwards

// The engine's own conversion job, as the entry hands it over.
kov::engines::EngineResult engine_convert(const Setup& setup, const kov::engines::ProgressFn& progress) {
  const kov::engines::EngineEnv env{setup.tools, {}};
  const kov::engines::SourceFile source{setup.source, kov::core::Format::Mov, kov::core::FormatKind::Video, 1};
  const kov::core::Action action = kov::core::act::Convert{kov::core::Format::Mp4};
  const kov::engines::CancelFlag cancel;
  return kov::engines::convert_media(
      kov::engines::EngineJob{env, source, action, setup.engine_output, cancel, progress});
}

void BM_EngineConvert(benchmark::State& state) {
  for (auto _ : state) {
    const auto r = engine_convert(*g_setup, [](double fraction) { benchmark::DoNotOptimize(fraction); });
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
}

void BM_DirectFfmpeg(benchmark::State& state) {
  for (auto _ : state) {
    if (!kov::bench::run_direct(g_setup->ffmpeg, g_setup->direct_args)) state.SkipWithError("ffmpeg failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const kov::bench::ScratchDir scratch_dir("video");
  if (scratch_dir.path().empty()) return 1;
  const fs::path& dir = scratch_dir.path();
  Setup setup{kov::bench::path_tools(), {}, dir / "clip.mov", dir / "engine.mp4", dir / "direct.mp4", {}};
  const auto ffmpeg = kov::engines::find_tool(setup.tools, "ffmpeg");
  if (!ffmpeg) {
    std::fprintf(stderr, "ffmpeg not found\n");
    return 1;
  }
  setup.ffmpeg = *ffmpeg;
  const kov::core::ArgList make = {"-v",
                                   "error",
                                   "-nostdin",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc=s=640x360:r=25:d=2",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=d=2",
                                   "-pix_fmt",
                                   "yuv420p",
                                   setup.source.string()};
  if (!kov::engines::require_success(kov::engines::run_tool({.program = setup.ffmpeg, .args = make}))) {
    std::fprintf(stderr, "cannot make the clip\n");
    return 1;
  }
  // Both sides encode H.264 with the encoder the engine picks; one engine job first, so the
  // once-per-process encoder probe is not part of any measurement.
  kov::core::Encoders encoders = kov::core::default_encoders();
  encoders.h264 = kov::engines::detect_hw_encoder(setup.ffmpeg);
  setup.direct_args = kov::core::ffmpeg_convert_args(setup.source.string(), setup.direct_output.string(),
                                                     kov::core::Format::Mp4, encoders);
  g_setup = &setup;
  if (!engine_convert(setup, {})) {
    std::fprintf(stderr, "the engine cannot convert the clip\n");
    return 1;
  }
  return kov::bench::run_engine_vs_direct(argc, argv, BM_EngineConvert, "BM_DirectFfmpeg", BM_DirectFfmpeg,
                                          "direct ffmpeg");
}
