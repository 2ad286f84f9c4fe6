// Time and peak memory of the PDF engine's Compress (images re-encoded) and Remove Metadata on two
// documents made here: 10 scanned pages, and a scan of about 150 MB. Each run is a fresh process
// of this benchmark, so its peak resident memory is its own; beside them, `qpdf IN OUT` (the same
// object library reading and writing the file, without touching images) and the child's own
// footprint when it does nothing. The documents are made at bench time, by a child as well, and
// removed at the end.
//
// Child modes (used by the benchmark itself): bench_pdf_compress --child compress|strip|idle IN OUT,
// bench_pdf_compress --make ten|large OUT

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "actions/pdf_actions.hpp"
#include "engine_vs_direct.hpp"
#include "kov/engines/whole_file.hpp"
#include "process_figures.hpp"
#include "scanned_pdf.hpp"

namespace {

namespace fs = std::filesystem;

int make(std::string_view which, const fs::path& out) {
  if (which == "ten") return kov::bench::write_scanned_pdf(out, 2000, 2828, 85, 10, 0) ? 0 : 1;
  if (which == "large") return kov::bench::write_scanned_pdf(out, 2480, 3508, 92, 1, 150'000'000) ? 0 : 1;
  return 2;
}

int child(std::string_view mode, const fs::path& in, const fs::path& out) {
  if (mode == "idle") return 0;
  const kov::engines::EngineEnv env{kov::bench::path_tools(), {}};
  const kov::engines::SourceFile source{in, kov::core::Format::Pdf, kov::core::FormatKind::Pdf, fs::file_size(in)};
  const kov::engines::CancelFlag cancel;
  const kov::engines::ProgressFn progress = [](double) {};
  const kov::core::Action action = mode == "compress" ? kov::core::Action{kov::core::act::Compress{}}
                                                      : kov::core::Action{kov::core::act::RemoveMetadata{}};
  const kov::engines::EngineJob job{env, source, action, out, cancel, progress};
  const auto r = mode == "compress" ? kov::engines::compress_pdf(job) : kov::engines::remove_pdf_metadata(job);
  return r ? 0 : 1;
}

struct Row {
  const char* label;
  fs::path program;
  std::vector<std::string> args;
};

void measure(const Row& row, int runs, double file_mib) {
  std::vector<double> times, peaks;
  for (int i = 0; i < runs; ++i) {
    const auto f = kov::bench::measure_process(row.program, row.args);
    if (!f.ok) {
      std::printf("  %-26s failed\n", row.label);
      return;
    }
    times.push_back(f.wall_ms);
    peaks.push_back(f.peak_mib);
  }
  const double peak = kov::bench::median(peaks);
  std::printf("  %-26s %10.0f ms %10.1f MiB %8.2f x file\n", row.label, kov::bench::median(times), peak,
              file_mib > 0 ? peak / file_mib : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3], argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "--make") == 0) return make(argv[2], argv[3]);

  const kov::bench::ScratchDir scratch_dir("pdf-compress");
  if (scratch_dir.path().empty()) return 1;
  const fs::path& dir = scratch_dir.path();
  struct Case {
    const char* name;
    const char* make;
    fs::path path;
    int runs;
  };
  const Case cases[] = {
      {"10 pages", "ten", dir / "ten.pdf", 5},
      {"~150 MB", "large", dir / "large.pdf", 3},
  };
  const fs::path self = kov::bench::self_executable();
  const fs::path out = dir / "out.pdf";
  for (const Case& c : cases) {
    if (!kov::bench::measure_process(self, {"--make", c.make, c.path.string()}).ok) {
      std::fprintf(stderr, "cannot make %s\n", c.path.c_str());
      return 1;
    }
    const double mib = static_cast<double>(fs::file_size(c.path)) / (1024.0 * 1024.0);
    std::printf("%s: %.1f MiB; median of %d fresh processes: wall time, peak resident memory\n", c.name, mib, c.runs);
    const Row rows[] = {
        {"engine Compress", self, {"--child", "compress", c.path.string(), out.string()}},
        {"engine Remove Metadata", self, {"--child", "strip", c.path.string(), out.string()}},
        {"direct qpdf IN OUT", "/usr/bin/qpdf", {c.path.string(), out.string()}},
        {"child doing nothing", self, {"--child", "idle", c.path.string(), out.string()}},
    };
    for (const Row& row : rows) measure(row, c.runs, mib);
    fs::remove(c.path);
  }
  return 0;
}
