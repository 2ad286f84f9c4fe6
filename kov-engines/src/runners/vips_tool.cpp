/*
 * Builds and runs vips command lines: the saver for a target format, flags from option pairs, the
 * strip or keep option for metadata, and an optional progress reader. Every run goes through
 * run_tool with a RunWatch reading stderr, whose lines about short reads or failed writes shape
 * the reported result. Whether vips offers "keep" is probed once per process by running jpegsave
 * without arguments and scanning its usage text. Saves write either to the output's path argument,
 * with its descriptor handed over as descriptor 3, or, in run_vips_saving, to the run's standard
 * output bound to the output file.
 */
#include "runners/vips_tool.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "kov/core/try.hpp"
#include "kov/engines/tool_run.hpp"
#include "kov/engines/unique_fd.hpp"
#include "runners/vips_progress.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

bool probe_keep_option(const std::filesystem::path& vips) {
  // Run with no arguments, a saver prints its usage with one line per option.
  std::atomic<bool> offers{false};
  const CancelFlag never;
  // The callback runs on the reader thread, hence the atomic flag.
  const auto run =
      run_tool({.program = vips, .args = {"jpegsave"}, .cancel = never, .on_stdout = [&](std::string_view line) {
                  if (usage_line_offers_keep(line)) offers.store(true, std::memory_order_relaxed);
                }});
  // Only a start is required, not a successful exit: a usage listing that offers keep counts
  // however the run ends.
  return run.has_value() && offers.load(std::memory_order_relaxed);
}

bool has_keep_option(const std::filesystem::path& vips) {
  // Set once, by the first caller; later callers wait for it.
  static std::once_flag once;
  static bool has_keep = false;
  // The first call's `vips` decides for the whole process; later calls with another path get the
  // same answer.
  std::call_once(once, [&] { has_keep = probe_keep_option(vips); });
  return has_keep;
}

// "--name value", or "--name" for a switch; the command line spells names with hyphens.
void append_flag(std::vector<std::string>& args, const std::pair<std::string, std::string>& option) {
  // ("optimize_coding", "") becomes "--optimize-coding"; ("Q", "75") becomes "--Q" followed by
  // "75".
  std::string flag = "--" + option.first;
  for (char& c : flag) {
    if (c == '_') c = '-';
  }
  args.push_back(std::move(flag));
  // An empty value marks a switch, so no value argument follows.
  if (!option.second.empty()) args.push_back(option.second);
}

std::vector<std::string> flags_of(const std::pair<std::string, std::string>& option) {
  std::vector<std::string> args;
  append_flag(args, option);
  return args;
}

// Collects what a run says about its reading and writing, from its stderr reader thread.
struct RunWatch {
  std::atomic<bool> incomplete_read{false};
  std::atomic<bool> write_failed{false};

  LineFn line_fn() {
    return [this](std::string_view line) {
      if (reports_incomplete_read(line)) incomplete_read.store(true, std::memory_order_relaxed);
      if (reports_write_failure(line)) write_failed.store(true, std::memory_order_relaxed);
    };
  }

  VipsRun result(ToolOutput out) const {
    // A run counts as successful only if it exited well and no stderr line reported an incomplete
    // read; a write failure is passed on separately.
    return VipsRun{out.success && !incomplete_read.load(std::memory_order_relaxed),
                   write_failed.load(std::memory_order_relaxed), std::move(out.stderr_tail)};
  }
};

}  // namespace

std::string path_to_string(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  // "-in.png" becomes "./-in.png" so it cannot be taken for an option; other paths stay as they
  // are.
  if (!bytes.empty() && bytes.front() == '-') return "./" + bytes;
  return bytes;
}

bool reports_incomplete_read(std::string_view line) {
  return line.find("not enough data") != std::string_view::npos || line.find("error in tile") != std::string_view::npos;
}

bool reports_write_failure(std::string_view line) {
  return line.ends_with(": write error") || line.find("unable to open for write") != std::string_view::npos;
}

[[nodiscard]] std::expected<VipsRun, EngineError> run_vips_watched(const VipsTool& tool,
                                                                   const std::vector<std::string>& args,
                                                                   int output_fd) {
  RunWatch watch;
  ToolRun run{
      .program = tool.vips, .args = args, .fd3 = output_fd, .cancel = tool.cancel, .on_stderr = watch.line_fn()};
  std::optional<VipsProgressReader> progress;
  if (tool.progress) {
    // Chosen from the operation name before "--vips-progress" is put in front, since afterwards
    // the first argument would be that flag.
    progress.emplace(tool.progress, !args.empty() && args.front() == "heifsave");
    run.args.insert(run.args.begin(), "--vips-progress");
    // The lambda refers to `progress`, which outlives run_tool here; its destructor at the end of
    // this function stops the estimate thread.
    run.on_stdout = [&progress](std::string_view line) { progress->on_line(line); };
  }
  auto out = KOV_TRY(run_tool(run));
  return watch.result(std::move(out));
}

[[nodiscard]] std::expected<void, EngineError> run_vips(const VipsTool& tool, const std::vector<std::string>& args) {
  const auto run = KOV_TRY(run_vips_watched(tool, args));
  // The write-failure flag is not consulted here; only success and the stderr tail decide the
  // result.
  if (run.success) return {};
  return std::unexpected(EngineError::failed(tool_failure_text(run.stderr_tail)));
}

bool usage_line_offers_keep(std::string_view line) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  if (!line.starts_with("keep")) return false;
  // "  keep   - ..." matches, but "keepalive" does not, because the word must end at a space, a
  // tab or the end of the line.
  return line.size() == 4 || line[4] == ' ' || line[4] == '\t';
}

std::pair<std::string, std::string> vips_strip_option(const std::filesystem::path& vips) {
  if (has_keep_option(vips)) return {"keep", "none"};
  return {"strip", ""};
}

std::vector<std::string> vips_strip_args(const std::filesystem::path& vips) {
  return flags_of(vips_strip_option(vips));
}

[[nodiscard]] std::expected<VipsSaver, EngineError> vips_saver(Format target, std::uint32_t quality) {
  // Formatted once; the PNG, TIFF and GIF savers do not use it.
  const std::string q = fmt::format("{}", quality);
  switch (target) {
    case Format::Jpg: return VipsSaver{"jpegsave", ".jpg", {{"Q", q}, {"optimize_coding", ""}}};
    case Format::Png: return VipsSaver{"pngsave", ".png", {{"compression", "6"}}};
    // HEIC and AVIF share heifsave and differ only in compression; run_vips_watched recognises
    // heifsave by name to switch on the encode estimate.
    case Format::Heic: return VipsSaver{"heifsave", ".heic", {{"Q", q}, {"compression", "hevc"}}};
    case Format::Webp: return VipsSaver{"webpsave", ".webp", {{"Q", q}}};
    case Format::Avif: return VipsSaver{"heifsave", ".avif", {{"Q", q}, {"compression", "av1"}}};
    case Format::Tiff: return VipsSaver{"tiffsave", ".tif", {{"compression", "deflate"}}};
    case Format::Gif: return VipsSaver{"gifsave", ".gif", {}};
    default:
      return std::unexpected(EngineError::message(fmt::format("{} isn't an image format", format_label(target))));
  }
}

void flatten_onto_white(VipsSaver& saver) { saver.options.emplace_back("background", "255"); }

std::vector<std::string> vips_saver_args(const VipsSaver& saver, const std::filesystem::path& input,
                                         std::string_view output_arg, Metadata metadata,
                                         const std::vector<std::string>& strip_args) {
  // Arguments run: saver name, input, output, the saver's options, then the strip arguments when
  // metadata is dropped.
  std::vector<std::string> args{saver.name, path_to_string(input), std::string(output_arg)};
  for (const auto& option : saver.options) append_flag(args, option);
  if (metadata == Metadata::Drop) args.insert(args.end(), strip_args.begin(), strip_args.end());
  return args;
}

[[nodiscard]] std::expected<std::vector<std::string>, EngineError> vips_save_args(
    const std::filesystem::path& input, Format target, std::uint32_t quality, Metadata metadata,
    std::string_view output_arg, const std::vector<std::string>& strip_args) {
  const VipsSaver saver = KOV_TRY(vips_saver(target, quality));
  return vips_saver_args(saver, input, output_arg, metadata, strip_args);
}

[[nodiscard]] std::expected<VipsRun, EngineError> run_vips_saver(const VipsTool& tool, const VipsSaver& saver,
                                                                 const std::string& input_arg, Metadata metadata,
                                                                 const OutputTarget& output) {
  // The keep probe starts a process only when metadata is dropped.
  const std::vector<std::string> strip =
      metadata == Metadata::Drop ? vips_strip_args(tool.vips) : std::vector<std::string>{};
  return run_vips_watched(tool, vips_saver_args(saver, input_arg, output.tool_path_arg(), metadata, strip),
                          output.handed_fd());
}

[[nodiscard]] std::expected<void, EngineError> vips_save_with(const VipsTool& tool, const VipsSaver& saver,
                                                              const std::filesystem::path& input, Metadata metadata,
                                                              const OutputTarget& output) {
  const auto run = KOV_TRY(run_vips_saver(tool, saver, path_to_string(input), metadata, output));
  if (run.success) return {};
  return std::unexpected(EngineError::failed(tool_failure_text(run.stderr_tail)));
}

[[nodiscard]] std::expected<void, EngineError> vips_save(const VipsTool& tool, const std::filesystem::path& input,
                                                         Format target, std::uint32_t quality, Metadata metadata,
                                                         const OutputTarget& output) {
  // A refused target starts no process at all, not even the strip probe.
  const VipsSaver saver = KOV_TRY(vips_saver(target, quality));
  return vips_save_with(tool, saver, input, metadata, output);
}

std::string vips_stdout_name(const VipsSaver& saver, Metadata metadata,
                             const std::pair<std::string, std::string>& strip_option) {
  std::vector<std::pair<std::string, std::string>> options = saver.options;
  if (metadata == Metadata::Drop) options.push_back(strip_option);
  std::string name = saver.suffix;
  // For example, JPEG at quality 80 with metadata dropped and keep offered gives
  // ".jpg[Q=80,optimize_coding,keep=none]", and a GIF keeping metadata gives ".gif". Option names
  // keep their underscores in this form.
  if (options.empty()) return name;
  name += '[';
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) name += ',';
    name += options[i].first;
    if (!options[i].second.empty()) name += '=' + options[i].second;
  }
  return name + ']';
}

[[nodiscard]] std::expected<VipsRun, EngineError> run_vips_saving(const VipsTool& tool, std::vector<std::string> before,
                                                                  const VipsSaver& saver, Metadata metadata,
                                                                  const OutputTarget& output,
                                                                  const std::vector<std::string>& after) {
  const auto strip = metadata == Metadata::Drop ? vips_strip_option(tool.vips) : std::pair<std::string, std::string>{};
  std::vector<std::string> args = std::move(before);
  // The output argument is the bare suffix form, so the encoded image goes to the run's standard
  // output.
  args.push_back(vips_stdout_name(saver, metadata, strip));
  args.insert(args.end(), after.begin(), after.end());
  // The run's standard output is the output itself, emptied first.
  auto writer = KOV_TRY(output.rewrite());
  // The released descriptor is owned by a UniqueFd for the rest of the function and serves as the
  // run's standard output.
  const UniqueFd file(writer.release());
  RunWatch watch;
  auto out = KOV_TRY(run_tool({.program = tool.vips,
                               .args = args,
                               .stdout_fd = file.get(),
                               .cancel = tool.cancel,
                               .on_stderr = watch.line_fn()}));
  // Success follows the same rules as in run_vips_watched, though no progress reader is attached
  // here.
  return watch.result(std::move(out));
}

}  // namespace kov::engines
