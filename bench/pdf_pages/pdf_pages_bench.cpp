// Every page of a PDF to JPG through the engine (200 dpi, quality 90) against pdftoppm with the same
// resolution and quality, on a scanned 20-page document and a 99-page text document made here.
// Each run is a fresh process, the two sides taking turns; per document: the median wall time and
// the median peak resident memory.
//
// Child modes (used by the benchmark itself): bench_pdf_pages --child IN OUT_FOLDER,
// bench_pdf_pages --make scan|text OUT

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "actions/pdf_render.hpp"
#include "engine_vs_direct.hpp"
#include "kov/engines/whole_file.hpp"
#include "process_figures.hpp"
#include "scanned_pdf.hpp"

namespace {

namespace fs = std::filesystem;

// Builds the child's tool list: the folder named by KOV_TOOLS_DIR, or else the build's
// KOV_BENCH_TOOLS_DIR, placed first, ahead of every folder taken from PATH.
kov::engines::ToolDirs bench_tools() {
  kov::engines::ToolDirs tools = kov::bench::path_tools();
  const char* dir = std::getenv("KOV_TOOLS_DIR");
  tools.dirs.insert(tools.dirs.begin(), dir != nullptr ? fs::path(dir) : fs::path(KOV_BENCH_TOOLS_DIR));
  return tools;
}

// Child mode: the cancel flag is never set, so the job runs to its end. A failure's display text
// goes to stderr, which measure_process sends to /dev/null; only the exit status reaches the
// parent.
int child(const fs::path& in, const fs::path& out) {
  const kov::engines::EngineEnv env{bench_tools(), out};
  const auto pages = kov::engines::pdf_to_images(env, in, kov::core::Format::Jpg, out, kov::engines::CancelFlag{}, {});
  if (!pages) std::fprintf(stderr, "%s\n", pages.error().display().c_str());
  return pages ? 0 : 1;
}

// A plain text document: Letter pages of Helvetica lines, written object by object.
bool write_text_pdf(const fs::path& path, int pages) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  // Appends one indirect object numbered by its position, starting at 1. Its byte offset is
  // recorded before the text is added, so the xref table can point at it.
  const auto object = [&](const std::string& body) {
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  std::string kids;
  // Object numbers: catalog 1, page tree 2, font 3, then each page at 4 + 2p with its content
  // stream at 5 + 2p. For example, three pages give kids "4 0 R 6 0 R 8 0 R ". The object() calls
  // below must keep this order.
  for (int p = 0; p < pages; ++p) kids += fmt::format("{} 0 R ", 4 + 2 * p);
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int p = 0; p < pages; ++p) {
    object(
        fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                    "/Contents {} 0 R >>",
                    5 + 2 * p));
    // 10-point Helvetica with 12-point leading from (54, 740). Each ' operator moves down a line
    // before showing its string, so the 56 lines run from y = 728 down to y = 68.
    std::string text = "BT /F1 10 Tf 12 TL 54 740 Td\n";
    for (int line = 0; line < 56; ++line) {
      text += fmt::format("(Page {} line {}: the quick brown fox jumps over the lazy dog, {} times.) '\n", p + 1,
                          line + 1, (p * 56 + line) % 97);
    }
    text += "ET";
    // /Length is the byte count of the content alone, without the newlines around it after
    // "stream" and before "endstream".
    object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", text.size(), text));
  }
  const std::size_t xref = pdf.size();
  // Entry count is the object count plus the free object 0. Each entry is 20 bytes: a ten-digit
  // zero-padded offset, a space, a five-digit generation, a space, the type letter, a space and a
  // newline.
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  for (const std::size_t offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
  // startxref gives the byte offset of the "xref" keyword, taken before the table was appended.
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
  return kov::engines::write_whole_file(path, pdf).has_value();
}

// In each run the engine child and pdftoppm take turns on the same document. Each writes into a
// fresh folder that is removed right after, so no run starts among the previous run's pages.
void measure(const char* label, const fs::path& pdf, const fs::path& pdftoppm, const fs::path& dir, int runs) {
  const fs::path self = kov::bench::self_executable();
  const fs::path engine_out = dir / "engine";
  const fs::path direct_out = dir / "direct";
  std::vector<double> engine_ms, direct_ms, engine_peak, direct_peak;
  for (int i = 0; i < runs; ++i) {
    fs::create_directories(engine_out);
    fs::create_directories(direct_out);
    const auto e = kov::bench::measure_process(self, {"--child", pdf.string(), engine_out.string()});
    const auto d = kov::bench::measure_process(
        pdftoppm, {"-jpeg", "-jpegopt", "quality=90", "-r", "200", pdf.string(), (direct_out / "page").string()});
    fs::remove_all(engine_out);
    fs::remove_all(direct_out);
    // One failure ends this document's row and names the failing side; no partial medians are
    // printed.
    if (!e.ok || !d.ok) {
      std::printf("  %-22s failed (engine %s, pdftoppm %s)\n", label, e.ok ? "ok" : "failed", d.ok ? "ok" : "failed");
      return;
    }
    engine_ms.push_back(e.wall_ms);
    direct_ms.push_back(d.wall_ms);
    engine_peak.push_back(e.peak_mib);
    direct_peak.push_back(d.peak_mib);
  }
  const double e = kov::bench::median(engine_ms);
  const double d = kov::bench::median(direct_ms);
  // Ratio is engine time over pdftoppm time; for example, 1500 ms against 1000 ms prints 1.50. It
  // prints 0 when pdftoppm's median is 0.
  std::printf("  %-22s %9.0f %9.0f %6.2f %9.0f %9.0f\n", label, e, d, d > 0 ? e / d : 0.0,
              kov::bench::median(engine_peak), kov::bench::median(direct_peak));
}

// A4 scanned at 300 dpi, or plain text.
bool make(std::string_view which, const fs::path& out) {
  if (which == "scan") return kov::bench::write_scanned_pdf(out, 2480, 3508, 85, 20, 0);
  // Any other name returns false, so --make exits 1.
  return which == "text" && write_text_pdf(out, 99);
}

}  // namespace

int main(int argc, char** argv) {
  // Child modes are handled first, so a child never makes a scratch folder or prints the table.
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "--make") == 0) return make(argv[2], argv[3]) ? 0 : 1;
  // The optional first argument is the run count, at least 1: a non-number gives atoi's 0, which
  // becomes 1. The default is 5.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const kov::bench::ScratchDir scratch_dir("pdf-pages");
  if (scratch_dir.path().empty()) return 1;
  const fs::path& dir = scratch_dir.path();
  const auto pdftoppm = kov::engines::find_tool(kov::bench::path_tools(), "pdftoppm");
  if (!pdftoppm) {
    std::fprintf(stderr, "pdftoppm not found (poppler-utils)\n");
    return 1;
  }
  const fs::path scan = dir / "scan.pdf";
  const fs::path text = dir / "text.pdf";
  // Made by a child, like every measured run.
  const fs::path self = kov::bench::self_executable();
  // The || stops at the first failure, so the text document is not made when the scan fails.
  if (!kov::bench::measure_process(self, {"--make", "scan", scan.string()}).ok ||
      !kov::bench::measure_process(self, {"--make", "text", text.string()}).ok) {
    std::fprintf(stderr, "cannot make the documents\n");
    return 1;
  }
  std::printf("PDF to JPG at 200 dpi, quality 90; median of %d fresh processes per side, taking turns\n", runs);
  std::printf("  %-22s %9s %9s %6s %9s %9s\n", "document", "engine ms", "pdftoppm", "ratio", "eng MiB", "ppm MiB");
  measure("scanned, 20 pages", scan, *pdftoppm, dir, runs);
  measure("text, 99 pages", text, *pdftoppm, dir, runs);
  return 0;
}
