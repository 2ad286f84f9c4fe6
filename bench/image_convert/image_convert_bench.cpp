// What the engine adds to an image job: the same conversion (a 2000x1500 PNG photo to JPG)
// through image_action, and as the same vips and vipsheader command lines run directly, one after
// another. Prints the engine / direct ratio of the median times.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "actions/image_actions.hpp"
#include "engine_vs_direct.hpp"

namespace {

namespace fs = std::filesystem;
using Command = std::vector<std::string>;

struct Setup {
  kov::engines::ToolDirs tools;
  fs::path source;
  fs::path engine_output;
  // The command lines the engine runs for this job, with a scratch folder of their own.
  std::vector<std::pair<fs::path, Command>> direct;
};

Setup* g_setup = nullptr;  // made in main before any benchmark runs, read-only afterwards

void BM_EngineConvert(benchmark::State& state) {
  for (auto _ : state) {
    const auto r = kov::engines::image_action(g_setup->tools, g_setup->source, kov::core::Format::Png,
                                              kov::core::act::Convert{kov::core::Format::Jpg}, g_setup->engine_output,
                                              kov::engines::CancelFlag{});
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
}

void BM_DirectVips(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& [program, args] : g_setup->direct) {
      if (!kov::bench::run_direct(program, args)) state.SkipWithError("vips failed");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  using kov::bench::run_direct;
  const kov::bench::ScratchDir scratch_dir("image");
  if (scratch_dir.path().empty()) return 1;
  const fs::path& dir = scratch_dir.path();
  Setup setup{kov::bench::path_tools(), dir / "photo.png", dir / "engine.jpg", {}};
  const auto vips = kov::engines::find_tool(setup.tools, "vips");
  const auto vipsheader = kov::engines::find_tool(setup.tools, "vipsheader");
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
  return kov::bench::run_engine_vs_direct(argc, argv, BM_EngineConvert, "BM_DirectVips", BM_DirectVips, "direct vips");
}
