/*
 * Runs typst compile on one input and turns a failed run into a message. The stderr callback feeds
 * each line to a TypstErrorLines, which keeps only the first "error:" line. After a non-zero exit,
 * failure_text prefers that line over the run's last stderr lines. A mutex is shared between the
 * reader thread that calls the callback and the caller, which reads the result once run_tool has
 * returned.
 */
#include "runners/typst_runner.hpp"

#include <mutex>
#include <vector>

#include "kov/core/try.hpp"
#include "kov/engines/tool_run.hpp"
#include "runners/vips_tool.hpp"

namespace kov::engines {

void TypstErrorLines::take(std::string_view line) {
  constexpr std::string_view kMark = "error:";
  // Only the first error is kept: once one is stored, and for any line not starting with "error:",
  // nothing changes.
  if (!first_error_.empty() || !line.starts_with(kMark)) return;
  line.remove_prefix(kMark.size());
  // Keeps the text after the mark as it stands, leading space included: "error: unknown variable"
  // stores " unknown variable".
  first_error_ = std::string(line);
}

std::string TypstErrorLines::failure_text(const std::vector<std::string>& stderr_tail) const {
  // The same trimming and length limit as every other tool's failure text.
  if (const std::string text = tool_failure_text({first_error_}); text != "unknown error") return text;
  // Reached when the stored error yields "unknown error"; the tail of stderr is used instead.
  return tool_failure_text(stderr_tail);
}

[[nodiscard]] std::expected<void, EngineError> run_typst(const std::filesystem::path& typst,
                                                         const std::filesystem::path& root,
                                                         const std::filesystem::path& input, const OutputTarget& output,
                                                         const CancelFlag& cancel) {
  // Guards `errors`: the stderr callback runs on the run's reader thread.
  std::mutex mu;
  TypstErrorLines errors;
  const LineFn ignore = [](std::string_view) {};
  const LineFn on_stderr = [&](std::string_view line) {
    std::lock_guard lock(mu);
    errors.take(line);
  };
  const std::vector<std::string> args = {
      "compile", "--root", path_to_string(root), "--format", "pdf", path_to_string(input), output.tool_path_arg()};
  // A failed start or a cancel returns from here through KOV_TRY, so only a finished run goes on.
  auto run = KOV_TRY(run_tool({.program = typst,
                               .args = args,
                               .working_dir = root,
                               .fd3 = output.handed_fd(),
                               .cancel = cancel,
                               .on_stderr = on_stderr}));
  if (run.success) return {};
  // The lock orders this read after the callback's last write.
  std::lock_guard lock(mu);
  return std::unexpected(EngineError::failed(errors.failure_text(run.stderr_tail)));
}

}  // namespace kov::engines
