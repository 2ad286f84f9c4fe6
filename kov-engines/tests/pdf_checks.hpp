#pragma once
// Independent checks of PDFs the engines write: qpdf's structural check and poppler's text.

#include <filesystem>
#include <string>
#include <vector>

#include "kov/engines/process_runner.hpp"

namespace kov::testing {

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

}  // namespace kov::testing
