#pragma once
// Running typst once to typeset a typst source that pandoc wrote, with nothing outside one folder
// within its reach.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "output/output_target.hpp"

namespace kov::engines {

// typst's own account of a failure: the text of its first "error:" line (later errors often
// follow from the first, and the lines after each are source excerpts), else the generic failure
// text of the run's last lines.
class TypstErrorLines {
 public:
  void take(std::string_view line);
  std::string failure_text(const std::vector<std::string>& stderr_tail) const;

 private:
  std::string first_error_;
};

// Runs `typst compile --root ROOT --format pdf INPUT OUTPUT` in `root`: typst reads only below
// `root` (the input, its images) and writes the PDF into `output` (the format named, since the
// output's name need not say it). A failed start or a cancel comes back as run_tool gives it; a
// non-zero exit is Failed with typst's first error.
[[nodiscard]] std::expected<void, EngineError> run_typst(const std::filesystem::path& typst,
                                                         const std::filesystem::path& root,
                                                         const std::filesystem::path& input, const OutputTarget& output,
                                                         const CancelFlag& cancel);

}  // namespace kov::engines
