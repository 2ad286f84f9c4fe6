#include "runners/pandoc_runner.hpp"

#include <array>

#include "kov/core/try.hpp"
#include "kov/engines/tool_run.hpp"

namespace kov::engines {
namespace {

// What pandoc prints when it cannot make sense of its input. The wording differs between pandoc
// versions and readers ("Unexpected end of input" in older ones, "unexpected end of input" after a
// parse position in newer ones), so each reader's forms are listed.
constexpr std::array<std::string_view, 10> kUnreadableMarks = {
    "Unexpected end of input",         // older pandoc, any text reader
    "unexpected end of input",         // rtf and other text readers: a file that stops mid-way
    "couldn't parse",                  // docx: a zip that holds no document
    "Did not find",                    // docx, odt: not a zip at all
    "couldn't unpack docx container",  // docx: empty or truncated
    "Could not unzip ODT",             // odt: empty, truncated or not a zip
    "Could not find content.xml",      // odt: a zip that holds no document
    "Could not find styles.xml",
    "Invalid XML in",             // odt: damaged document parts
    "Expected text as an input",  // html, rtf, txt: binary data such as a zip under a text name
};

}  // namespace

bool pandoc_says_unreadable(std::string_view log) {
  for (const auto mark : kUnreadableMarks) {
    if (log.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

[[nodiscard]] std::expected<void, EngineError> run_pandoc(const std::filesystem::path& pandoc,
                                                          const std::vector<std::string>& args,
                                                          const std::filesystem::path& working_dir,
                                                          const std::filesystem::path& source, const CancelFlag& cancel,
                                                          int output_fd) {
  auto run = KOV_TRY(
      run_tool({.program = pandoc, .args = args, .working_dir = working_dir, .fd3 = output_fd, .cancel = cancel}));
  if (run.success) return {};
  std::string log;
  for (const auto& piece : run.stderr_tail) {
    if (!log.empty()) log += '\n';
    log += piece;
  }
  if (pandoc_says_unreadable(log)) return std::unexpected(unreadable_error(source));
  return std::unexpected(EngineError::failed(tool_failure_text(run.stderr_tail)));
}

}  // namespace kov::engines
