#include "runners/vips_tool.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "kov/core/try.hpp"
#include "kov/engines/tool_run.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

bool probe_keep_option(const std::filesystem::path& vips) {
  // Run with no arguments, a saver prints its usage with one line per option.
  std::atomic<bool> offers{false};
  const CancelFlag never;
  const auto run =
      run_tool({.program = vips, .args = {"jpegsave"}, .cancel = never, .on_stdout = [&](std::string_view line) {
                  if (usage_line_offers_keep(line)) offers.store(true, std::memory_order_relaxed);
                }});
  return run.has_value() && offers.load(std::memory_order_relaxed);
}

}  // namespace

std::string path_to_string(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!bytes.empty() && bytes.front() == '-') return "./" + bytes;
  return bytes;
}

[[nodiscard]] std::expected<void, EngineError> run_vips(const VipsTool& tool, const std::vector<std::string>& args) {
  return require_success(run_tool({.program = tool.vips, .args = args, .cancel = tool.cancel}));
}

bool usage_line_offers_keep(std::string_view line) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  if (!line.starts_with("keep")) return false;
  return line.size() == 4 || line[4] == ' ' || line[4] == '\t';
}

std::vector<std::string> vips_strip_args(const std::filesystem::path& vips) {
  // Set once, by the first caller; later callers wait for it.
  static std::once_flag once;
  static bool has_keep = false;
  std::call_once(once, [&] { has_keep = probe_keep_option(vips); });
  if (has_keep) return {"--keep", "none"};
  return {"--strip"};
}

[[nodiscard]] std::expected<std::vector<std::string>, EngineError> vips_save_args(
    const std::filesystem::path& input, Format target, std::uint32_t quality, Metadata metadata,
    const std::filesystem::path& output, const std::vector<std::string>& strip_args) {
  const std::string q = fmt::format("{}", quality);
  std::vector<std::string> args;
  const auto saver = [&](const char* name) { args = {name, path_to_string(input), path_to_string(output)}; };
  switch (target) {
    case Format::Jpg:
      saver("jpegsave");
      args.insert(args.end(), {"--Q", q, "--optimize-coding"});
      break;
    case Format::Png:
      saver("pngsave");
      args.insert(args.end(), {"--compression", "6"});
      break;
    case Format::Heic:
      saver("heifsave");
      args.insert(args.end(), {"--Q", q, "--compression", "hevc"});
      break;
    case Format::Webp:
      saver("webpsave");
      args.insert(args.end(), {"--Q", q});
      break;
    case Format::Avif:
      saver("heifsave");
      args.insert(args.end(), {"--Q", q, "--compression", "av1"});
      break;
    case Format::Tiff:
      saver("tiffsave");
      args.insert(args.end(), {"--compression", "deflate"});
      break;
    case Format::Gif: saver("gifsave"); break;
    default:
      return std::unexpected(EngineError::message(fmt::format("{} isn't an image format", format_label(target))));
  }
  if (metadata == Metadata::Drop) args.insert(args.end(), strip_args.begin(), strip_args.end());
  return args;
}

[[nodiscard]] std::expected<void, EngineError> vips_save(const VipsTool& tool, const std::filesystem::path& input,
                                                         Format target, std::uint32_t quality, Metadata metadata,
                                                         const std::filesystem::path& output) {
  auto args = KOV_TRY(vips_save_args(input, target, quality, Metadata::Keep, output, {}));
  // Probed only once a save really drops metadata, so a refused target starts no process at all.
  if (metadata == Metadata::Drop) {
    const std::vector<std::string> strip = vips_strip_args(tool.vips);
    args.insert(args.end(), strip.begin(), strip.end());
  }
  return run_vips(tool, args);
}

}  // namespace kov::engines
