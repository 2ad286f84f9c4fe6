// JPG Remove Metadata through the engine (a fresh process running convert_file, as the program's
// batches do) beside the two command-line tools a user would reach for: `jpegtran -copy none`
// (lossless, drops every marker, orientation and colour profile included) and `exiftool -all=`
// (drops every tag it knows). Photos of 4, 24 and 96 MP made here, tagged by exiftool with EXIF
// (GPS, a camera, a thumbnail-sized comment), XMP and IPTC and a Display P3 profile, upright and
// stored turned (orientation 6). Per row and side: the median wall time and peak resident memory
// of the process over the runs (the sides taking turns), and the output's size.
//
// Usage: bench_jpeg_strip [RUNS] [EARLIER-BENCH]: EARLIER-BENCH, the bench_image_convert of another
// build (an earlier engine), adds that engine as a side through its own child mode ("--child strip").
//
// Child mode (used by the benchmark itself): bench_jpeg_strip --child IN OUT

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_vs_direct.hpp"
#include "kov/engines/convert_file.hpp"
#include "kov/engines/user_places.hpp"
#include "process_figures.hpp"

namespace {

namespace fs = std::filesystem;

int child(const fs::path& in, const fs::path& out) {
  const kov::engines::EngineEnv env{kov::bench::path_tools(), in.parent_path(),
                                    kov::engines::user_places(kov::engines::process_env).scratch_root};
  const kov::engines::ProgressFn progress = [](double) {};
  const auto outcome =
      kov::engines::convert_file(env, in, kov::core::act::RemoveMetadata{}, kov::engines::CancelFlag{}, progress);
  if (!outcome || outcome->outputs.size() != 1) return 1;
  std::error_code ec;
  fs::rename(outcome->outputs.front(), out, ec);
  return ec ? 1 : 0;
}

struct Side {
  const char* label;
  fs::path program;
  std::vector<std::string> args;  // "IN" and "OUT" stand for the source and the output
};

struct Result {
  std::vector<double> ms;
  std::vector<double> mib;
  std::uintmax_t bytes = 0;
  bool ok = true;
};

void run_row(const char* label, const fs::path& source, const std::vector<Side>& sides, const fs::path& dir, int runs) {
  std::vector<Result> results(sides.size());
  for (int i = 0; i < runs; ++i) {
    for (std::size_t s = 0; s < sides.size(); ++s) {
      const fs::path out = dir / ("out-" + std::to_string(s) + ".jpg");
      fs::remove(out);
      std::vector<std::string> args = sides[s].args;
      for (auto& a : args) {
        if (a == "IN") a = source.string();
        if (a == "OUT") a = out.string();
      }
      const auto f = kov::bench::measure_process(sides[s].program, args);
      std::error_code ec;
      const auto size = fs::file_size(out, ec);
      if (!f.ok || ec) {
        results[s].ok = false;
        continue;
      }
      results[s].ms.push_back(f.wall_ms);
      results[s].mib.push_back(f.peak_mib);
      results[s].bytes = size;
      fs::remove(out);
    }
  }
  std::printf("  %-18s %12ju", label, static_cast<std::uintmax_t>(fs::file_size(source)));
  for (const Result& r : results) {
    if (!r.ok) {
      std::printf(" | %8s %6s %12s", "failed", "", "");
      continue;
    }
    std::printf(" | %8.0f %6.0f %12ju", kov::bench::median(r.ms), kov::bench::median(r.mib), r.bytes);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  const kov::bench::ScratchDir scratch_dir("jpeg-strip");
  if (scratch_dir.path().empty()) return 1;
  const fs::path& dir = scratch_dir.path();
  const auto tools = kov::bench::path_tools();
  const auto vips = kov::engines::find_tool(tools, "vips");
  const auto jpegtran = kov::engines::find_tool(tools, "jpegtran");
  const auto exiftool = kov::engines::find_tool(tools, "exiftool");
  if (!vips || !jpegtran || !exiftool) {
    std::fprintf(stderr, "vips, jpegtran (libjpeg-turbo-progs) and exiftool are needed\n");
    return 1;
  }
  using kov::bench::run_direct;
  std::vector<Side> sides = {
      {"engine", kov::bench::self_executable(), {"--child", "IN", "OUT"}},
      {"jpegtran -copy none", *jpegtran, {"-copy", "none", "-outfile", "OUT", "IN"}},
      {"exiftool -all=", *exiftool, {"-q", "-all=", "-o", "OUT", "IN"}},
  };
  // Only a program that is there: scripts/bench hands every benchmark the same extra arguments.
  if (argc > 2 && fs::is_regular_file(argv[2])) {
    sides.push_back({"earlier engine", fs::absolute(argv[2]), {"--child", "strip", "IN", "OUT"}});
  }
  struct Size {
    const char* name;
    const char* width;
    const char* height;
  };
  const Size sizes[] = {{"4 MP", "2448", "1632"}, {"24 MP", "6000", "4000"}, {"96 MP", "12000", "8000"}};

  std::printf("JPG Remove Metadata, median of %d fresh processes per side, taking turns\n", runs);
  std::printf("  %-18s %12s", "photo", "source B");
  for (const Side& s : sides) std::printf(" | %-28s", s.label);
  std::printf("\n  %-18s %12s", "", "");
  for (std::size_t i = 0; i < sides.size(); ++i) std::printf(" | %8s %6s %12s", "ms", "MiB", "output B");
  std::printf("\n");
  for (const Size& size : sizes) {
    // A photo-like picture: gradients under grain, so the file has a photo's size.
    const auto part = [&](const char* what) { return (dir / (std::string("p-") + what + ".v")).string(); };
    const fs::path upright = dir / "photos" / "upright.jpg";
    const fs::path turned = dir / "photos" / "turned.jpg";
    fs::create_directories(upright.parent_path());
    const bool made =
        run_direct(*vips, {"gaussnoise", part("grain"), size.width, size.height, "--mean", "128", "--sigma", "12"}) &&
        run_direct(*vips, {"grey", part("across"), size.width, size.height, "--uchar"}) &&
        run_direct(*vips, {"flip", part("across"), part("back"), "horizontal"}) &&
        run_direct(*vips, {"bandjoin", part("grain") + " " + part("across") + " " + part("back"), part("joined")}) &&
        run_direct(*vips, {"cast", part("joined"), part("rgb"), "uchar"}) &&
        run_direct(*vips, {"jpegsave", part("rgb"), upright.string(), "--Q", "90", "--profile", "p3"}) &&
        run_direct(*exiftool,
                   {"-q", "-overwrite_original", "-n", "-Artist=Bench", "-Make=Bench Camera", "-GPSLatitude=48.85",
                    "-GPSLatitudeRef=N", "-GPSLongitude=2.35", "-GPSLongitudeRef=E", "-XMP-dc:Creator=Bench",
                    "-IPTC:Keywords=bench", "-Comment=bench", "-Orientation=1", upright.string()});
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string().starts_with("p-")) fs::remove(e.path());
    }
    fs::copy_file(upright, turned, fs::copy_options::overwrite_existing);
    if (!made || !run_direct(*exiftool, {"-q", "-overwrite_original", "-n", "-Orientation=6", turned.string()})) {
      std::fprintf(stderr, "cannot make the %s photos\n", size.name);
      return 1;
    }
    run_row((std::string(size.name) + " upright").c_str(), upright, sides, dir, runs);
    run_row((std::string(size.name) + " turned").c_str(), turned, sides, dir, runs);
  }
  return 0;
}
