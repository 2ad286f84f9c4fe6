#pragma once
// Independent checks of PDFs the engines write: qpdf's structural check, poppler's text, and the
// written objects read back with qpdf itself.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "kov/engines/picture.hpp"
#include "kov/engines/process_runner.hpp"

namespace kov::testing {

// A written file read back with qpdf, for looking at its objects.
struct ReadBack {
  explicit ReadBack(const std::filesystem::path& path) {
    q.setSuppressWarnings(true);
    q.processFile(path.c_str());
  }
  QPDFObjectHandle page(std::size_t i) { return q.getAllPages().at(i); }
  // The page's image as the engines write it: the XObject "/Im0".
  QPDFObjectHandle image(std::size_t i) { return page(i).getKey("/Resources").getKey("/XObject").getKey("/Im0"); }
  std::vector<double> box(std::size_t i, const char* key) {
    std::vector<double> v;
    for (auto n : page(i).getKey(key).getArrayAsVector()) v.push_back(n.getNumericValue());
    return v;
  }
  QPDF q;
};

struct CheckRun {
  bool success = false;
  std::string output;  // standard output and error, one piece per line
};

inline CheckRun run_check(const std::string& program, const std::vector<std::string>& args) {
  CheckRun run;
  // The two callbacks run on separate threads: collect stdout here and take stderr from the tail.
  std::string out;
  auto on_stdout = [&out](std::string_view piece) {
    out.append(piece);
    out.push_back('\n');
  };
  const auto result = run_tool(program, args, CancelFlag(), on_stdout, [](std::string_view) {});
  if (!result) {
    run.output = result.error().display();
    return run;
  }
  run.success = result->success;
  run.output = out;
  for (const auto& line : result->stderr_tail) run.output += line + "\n";
  return run;
}

// qpdf --check: passes for a well-formed file without errors.
inline CheckRun qpdf_check(const std::filesystem::path& pdf) { return run_check("/usr/bin/qpdf", {"--check", pdf}); }

// The page count as qpdf reports it, or -1.
inline int qpdf_pages(const std::filesystem::path& pdf) {
  const CheckRun run = run_check("/usr/bin/qpdf", {"--show-npages", pdf});
  return run.success ? std::stoi(run.output) : -1;
}

// poppler's text of the whole file, pages separated by form feeds.
inline std::string poppler_text(const std::filesystem::path& pdf) {
  return run_check("/usr/bin/pdftotext", {"-layout", pdf, "-"}).output;
}

// The first page rendered by poppler at `dpi` (RGB), through a PPM file beside `pdf`.
inline std::optional<Picture> poppler_render(const std::filesystem::path& pdf, int dpi) {
  const std::filesystem::path prefix = pdf.parent_path() / (pdf.stem().string() + "-poppler");
  const CheckRun run = run_check("/usr/bin/pdftoppm", {"-r", std::to_string(dpi), "-f", "1", "-l", "1",
                                                       "-singlefile", pdf.string(), prefix.string()});
  if (!run.success) return std::nullopt;
  std::ifstream in(prefix.string() + ".ppm", std::ios::binary);
  std::string magic;
  std::uint32_t width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  in.get();
  if (magic != "P6" || max != 255) return std::nullopt;
  Picture picture{width, height, 3, {}};
  picture.pixels.resize(static_cast<std::size_t>(width) * height * 3);
  in.read(reinterpret_cast<char*>(picture.pixels.data()), static_cast<std::streamsize>(picture.pixels.size()));
  std::filesystem::remove(prefix.string() + ".ppm");
  if (!in) return std::nullopt;
  return picture;
}

// Mean absolute difference per sample of two pictures of one layout over their common area (their
// sizes may differ by a pixel of rounding), else 255.
inline double mean_difference(const Picture& a, const Picture& b) {
  if (a.channels != b.channels || a.pixels.empty() || b.pixels.empty()) return 255.0;
  if (std::max(a.width, b.width) - std::min(a.width, b.width) > 1) return 255.0;
  if (std::max(a.height, b.height) - std::min(a.height, b.height) > 1) return 255.0;
  const std::uint32_t w = std::min(a.width, b.width);
  const std::uint32_t h = std::min(a.height, b.height);
  double total = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * a.channels; ++i) {
      total += std::abs(int{a.pixels[y * a.row_bytes() + i]} - int{b.pixels[y * b.row_bytes() + i]});
    }
  }
  return total / (static_cast<double>(w) * h * a.channels);
}

}  // namespace kov::testing
