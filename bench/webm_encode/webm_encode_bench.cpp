// A WebM (VP9) conversion of a 1 s 1080p30 clip: through the engine's Convert, and as the
// conversion plan's ffmpeg command run directly (the quality arguments the plan fixes, nothing
// else). The engine adds only the encoder's threading arguments, printed below, so the ratio is
// what they buy on this machine.

#include <cstdio>
#include <filesystem>
#include <string>

#include "actions/media_actions.hpp"
#include "engine_vs_direct.hpp"
#include "kov/core/ffmpeg_plan.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace {

namespace fs = std::filesystem;

struct Setup {
  kov::engines::ToolDirs tools;
  fs::path ffmpeg;
  fs::path source;
  fs::path engine_output;
  kov::core::ArgList direct_args;
};

Setup* g_setup = nullptr;  // made in main before any benchmark runs, read-only afterwards

void BM_EngineWebm(benchmark::State& state) {
  const kov::engines::EngineEnv env{g_setup->tools, {}};
  const kov::engines::SourceFile source{g_setup->source, kov::core::Format::Mp4, kov::core::FormatKind::Video, 1};
  const kov::core::Action action = kov::core::act::Convert{kov::core::Format::Webm};
  const kov::engines::CancelFlag cancel;
  const kov::engines::ProgressFn progress = [](double) {};
  for (auto _ : state) {
    const auto r = kov::engines::convert_media(
        kov::engines::EngineJob{env, source, action, g_setup->engine_output, cancel, progress});
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
}

void BM_DirectPlan(benchmark::State& state) {
  for (auto _ : state) {
    if (!kov::bench::run_direct(g_setup->ffmpeg, g_setup->direct_args)) state.SkipWithError("ffmpeg failed");
  }
}

std::string joined(const kov::core::ArgList& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const kov::bench::ScratchDir scratch_dir("webm");
  if (scratch_dir.path().empty()) return 1;
  const fs::path& dir = scratch_dir.path();
  Setup setup{kov::bench::path_tools(), {}, dir / "clip.mp4", dir / "engine.webm", {}};
  const auto ffmpeg = kov::engines::find_tool(setup.tools, "ffmpeg");
  if (!ffmpeg) {
    std::fprintf(stderr, "ffmpeg not found\n");
    return 1;
  }
  setup.ffmpeg = *ffmpeg;
  if (!kov::bench::run_direct(
          setup.ffmpeg,
          {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=1", "-f", "lavfi", "-i",
           "sine=d=1", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-crf", "18", setup.source.string()})) {
    std::fprintf(stderr, "cannot make the clip\n");
    return 1;
  }
  setup.direct_args = kov::core::ffmpeg_convert_args(setup.source.string(), (dir / "direct.webm").string(),
                                                     kov::core::Format::Webm, kov::core::default_encoders());
  std::printf("direct (the plan): ffmpeg %s\n", joined(setup.direct_args).c_str());
  g_setup = &setup;
  return kov::bench::run_side_by_side(argc, argv, kov::bench::Side{"BM_EngineWebm", BM_EngineWebm, "engine"},
                                      kov::bench::Side{"BM_DirectPlan", BM_DirectPlan, "direct plan"},
                                      kov::bench::Schedule{.iterations = 1, .repetitions = 3, .interleave = true});
}
