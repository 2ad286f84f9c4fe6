// Image jobs through the engine against the one vips command a user would run for the same file
// (same saver options, so the same bytes): JPG Compress, PNG with alpha to JPG, HEIC to JPG, JPG
// to PNG and JPG to WebP, on a 24 MP JPG, a 12 MP PNG with alpha and a 12 MP HEIC made here. Each
// run is a fresh process (the engine side is this benchmark's child mode running convert_file), the
// two sides taking turns; per job: the median wall time, the median peak resident memory of the
// process and everything it waited for, and the most bytes its temporary folder held while it ran.
//
// JPG Remove Metadata is set against the one vips run that re-encoded it before (the engine now
// copies the JPEG's own data, so its output differs from that run's by design).
//
// Child mode (used by the benchmark itself): bench_image_convert --child compress|jpg|png|webp|strip IN OUT

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine_vs_direct.hpp"
#include "kov/engines/convert_file.hpp"
#include "kov/engines/user_places.hpp"
#include "process_figures.hpp"

namespace {

namespace fs = std::filesystem;
using kov::core::Format;

int child(std::string_view job, const fs::path& in, const fs::path& out) {
  using namespace kov::core;
  // The work folders go into the scratch folder the measuring run names by TMPDIR.
  const kov::engines::EngineEnv env{kov::bench::path_tools(), in.parent_path(),
                                    kov::engines::user_places(kov::engines::process_env).scratch_root};
  Action action = act::Compress{};
  if (job == "jpg") action = act::Convert{Format::Jpg};
  if (job == "png") action = act::Convert{Format::Png};
  if (job == "webp") action = act::Convert{Format::Webp};
  if (job == "strip") action = act::RemoveMetadata{};
  // Progress is asked for, as the program's batches do.
  const kov::engines::ProgressFn progress = [](double) {};
  const auto outcome = kov::engines::convert_file(env, in, action, kov::engines::CancelFlag{}, progress);
  if (!outcome || outcome->outputs.size() != 1) return 1;
  std::error_code ec;
  fs::rename(outcome->outputs.front(), out, ec);
  return ec ? 1 : 0;
}

// Every byte of the files under a folder.
std::uintmax_t folder_bytes(const fs::path& folder) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) total += it->file_size(size_ec);
  }
  return total;
}

struct Figures {
  bool ok = false;
  double wall_ms = 0;
  double peak_mib = 0;
  std::uintmax_t scratch = 0;
};

// One run with TMPDIR on `scratch`, whose size is watched every two milliseconds while it runs.
Figures measure(const fs::path& program, const std::vector<std::string>& args, const fs::path& scratch) {
  fs::create_directories(scratch);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  std::atomic<bool> running{true};
  std::uintmax_t most = 0;
  std::thread watch([&] {
    while (running.load()) {
      most = std::max(most, folder_bytes(scratch));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto f = kov::bench::measure_process(program, args);
  running = false;
  watch.join();
  ::unsetenv("TMPDIR");
  return Figures{f.ok, f.wall_ms, f.peak_mib, most};
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Row {
  const char* label;
  fs::path source;
  const char* job;
  std::vector<std::string> direct;  // vips arguments, "OUT" for the output
};

void run_row(const Row& row, const fs::path& vips, const fs::path& dir, int runs) {
  const fs::path self = kov::bench::self_executable();
  const fs::path engine_out = dir / "engine.out";
  const fs::path direct_out = dir / "direct.out";
  std::vector<double> engine_ms, direct_ms, engine_peak, direct_peak;
  std::uintmax_t engine_scratch = 0, direct_scratch = 0;
  for (int i = 0; i < runs; ++i) {
    const Figures e = measure(self, {"--child", row.job, row.source.string(), engine_out.string()}, dir / "tmp");
    std::vector<std::string> args = row.direct;
    std::replace(args.begin(), args.end(), std::string("OUT"), direct_out.string());
    const Figures d = measure(vips, args, dir / "tmp");
    if (!e.ok || !d.ok) {
      std::printf("  %-24s failed (engine %s, direct %s)\n", row.label, e.ok ? "ok" : "failed", d.ok ? "ok" : "failed");
      return;
    }
    engine_ms.push_back(e.wall_ms);
    direct_ms.push_back(d.wall_ms);
    engine_peak.push_back(e.peak_mib);
    direct_peak.push_back(d.peak_mib);
    engine_scratch = std::max(engine_scratch, e.scratch);
    direct_scratch = std::max(direct_scratch, d.scratch);
  }
  const double e = kov::bench::median(engine_ms);
  const double d = kov::bench::median(direct_ms);
  const bool same = bytes_of(engine_out) == bytes_of(direct_out);
  std::printf("  %-24s %8.0f %8.0f %6.2f %8.0f %8.0f %9.1f %9.1f  %s\n", row.label, e, d, d > 0 ? e / d : 0.0,
              kov::bench::median(engine_peak), kov::bench::median(direct_peak),
              static_cast<double>(engine_scratch) / 1e6, static_cast<double>(direct_scratch) / 1e6,
              same ? "same" : "DIFFERENT");
  fs::remove(engine_out);
  fs::remove(direct_out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3], argv[4]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  const kov::bench::ScratchDir scratch_dir("image");
  if (scratch_dir.path().empty()) return 1;
  const fs::path& dir = scratch_dir.path();
  const auto vips = kov::engines::find_tool(kov::bench::path_tools(), "vips");
  if (!vips) {
    std::fprintf(stderr, "vips not found\n");
    return 1;
  }
  using kov::bench::run_direct;
  // Photo-like pictures: gradients under grain, so the encoders have real work.
  const auto picture = [&](const std::string& name, const char* w, const char* h) {
    const auto part = [&](const char* what) { return (dir / (name + "-" + what + ".v")).string(); };
    const fs::path rgb = dir / (name + ".v");
    const bool made =
        run_direct(*vips, {"gaussnoise", part("grain"), w, h, "--mean", "128", "--sigma", "12"}) &&
        run_direct(*vips, {"grey", part("across"), w, h, "--uchar"}) &&
        run_direct(*vips, {"flip", part("across"), part("back"), "horizontal"}) &&
        run_direct(*vips, {"bandjoin", part("grain") + " " + part("across") + " " + part("back"), part("joined")}) &&
        run_direct(*vips, {"cast", part("joined"), rgb.string(), "uchar"});
    return made ? rgb : fs::path{};
  };
  const fs::path big = picture("big", "6000", "4000");
  const fs::path mid = picture("mid", "4000", "3000");
  if (big.empty() || mid.empty()) {
    std::fprintf(stderr, "cannot make the pictures\n");
    return 1;
  }
  fs::create_directories(dir / "photos");
  const fs::path jpg = dir / "photos" / "photo.jpg";
  const fs::path png = dir / "photos" / "cutout.png";
  const fs::path heic = dir / "photos" / "phone.heic";
  const fs::path alpha = dir / "alpha.v";
  const bool made = run_direct(*vips, {"jpegsave", big.string(), jpg.string(), "--Q", "92"}) &&
                    run_direct(*vips, {"extract_band", mid.string(), alpha.string(), "1"}) &&
                    run_direct(*vips, {"bandjoin", mid.string() + " " + alpha.string(), (dir / "rgba.v").string()}) &&
                    run_direct(*vips, {"pngsave", (dir / "rgba.v").string(), png.string()}) &&
                    run_direct(*vips, {"heifsave", mid.string(), heic.string(), "--Q", "80", "--compression", "hevc"});
  if (!made) {
    std::fprintf(stderr, "cannot make the sources\n");
    return 1;
  }
  for (const char* name : {"big", "mid"}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with(name)) fs::remove(e.path());
    }
  }

  const Row rows[] = {
      {"JPG Compress (Q70)", jpg, "compress", {"jpegsave", jpg.string(), "OUT", "--Q", "70", "--optimize-coding"}},
      {"PNG with alpha to JPG",
       png,
       "jpg",
       {"jpegsave", png.string(), "OUT", "--Q", "90", "--optimize-coding", "--background", "255"}},
      {"HEIC to JPG", heic, "jpg", {"jpegsave", heic.string(), "OUT", "--Q", "90", "--optimize-coding"}},
      {"JPG to PNG", jpg, "png", {"pngsave", jpg.string(), "OUT", "--compression", "6"}},
      {"JPG to WebP", jpg, "webp", {"webpsave", jpg.string(), "OUT", "--Q", "90"}},
      {"JPG Remove Metadata",
       jpg,
       "strip",
       {"jpegsave", jpg.string(), "OUT", "--Q", "90", "--optimize-coding", "--background", "255", "--strip"}},
  };
  std::printf("24 MP JPG, 12 MP PNG with alpha, 12 MP HEIC; median of %d fresh processes per side, taking turns\n",
              runs);
  std::printf("  %-24s %8s %8s %6s %8s %8s %9s %9s  %s\n", "job", "engine", "vips", "ratio", "eng MiB", "vips MiB",
              "eng scr MB", "vips scr MB", "output");
  for (const Row& row : rows) run_row(row, *vips, dir, runs);
  return 0;
}
