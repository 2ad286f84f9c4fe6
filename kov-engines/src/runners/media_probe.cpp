#include "runners/media_probe.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include "kov/core/ffmpeg_plan.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/tool_run.hpp"
#include "runners/ffmpeg_path_arg.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// ffprobe's "duration=2.000000"; N/A or anything else that is not a finite number gives none.
std::optional<double> parse_probe_number(std::string_view text) {
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

LineFn collector(CollectedLines& lines) {
  return [&lines](std::string_view piece) { collect_output_line(lines, piece); };
}

const LineFn kIgnore = [](std::string_view) {};

}  // namespace

void collect_output_line(CollectedLines& lines, std::string_view piece) {
  std::lock_guard lock(lines.mutex);
  lines.lines.emplace_back(piece);
}

[[nodiscard]] std::expected<MediaInfo, EngineError> probe_media(const ToolDirs& tools,
                                                                const std::filesystem::path& input,
                                                                const CancelFlag& cancel) {
  const std::string input_arg = ffmpeg_path_arg(input);
  MediaInfo info;
  CollectedLines lines;
  if (const auto ffprobe = find_tool(tools, "ffprobe")) {
    const std::vector<std::string> args = {"-v",  "error",        "-show_entries", "format=duration:stream=codec_type",
                                           "-of", "default=nw=1", input_arg};
    // The exit code says nothing useful here: what it printed decides.
    KOV_TRY(run_tool({.program = *ffprobe, .args = args, .cancel = cancel, .on_stdout = collector(lines)}));
    std::lock_guard lock(lines.mutex);
    for (const std::string& line : lines.lines) {
      if (line == "codec_type=audio") info.has_audio = true;
      if (std::string_view(line).starts_with("duration=")) {
        if (auto d = parse_probe_number(std::string_view(line).substr(9))) info.duration_s = *d;
      }
    }
  }
  if (info.duration_s > 0.0) return info;

  const auto ffmpeg = find_tool(tools, "ffmpeg");
  if (!ffmpeg) return std::unexpected(EngineError::not_found("ffmpeg"));
  {
    std::lock_guard lock(lines.mutex);
    lines.lines.clear();
  }
  // Without an output ffmpeg only describes the input in its log, then exits with an error.
  const std::vector<std::string> args = {"-hide_banner", "-nostdin", "-i", input_arg};
  KOV_TRY(run_tool({.program = *ffmpeg, .args = args, .cancel = cancel, .on_stderr = collector(lines)}));
  std::lock_guard lock(lines.mutex);
  for (const std::string& line : lines.lines) {
    if (auto d = parse_ffmpeg_duration(line)) info.duration_s = *d;
    if (line.find("Stream #") != std::string::npos && line.find("Audio:") != std::string::npos) info.has_audio = true;
  }
  if (info.duration_s > 0.0) return info;
  return std::unexpected(unreadable_error(input));
}

[[nodiscard]] std::expected<std::optional<PixelSize>, EngineError> probe_frame_size(const ToolDirs& tools,
                                                                                    const std::filesystem::path& input,
                                                                                    const CancelFlag& cancel) {
  const auto ffprobe = find_tool(tools, "ffprobe");
  if (!ffprobe) return std::nullopt;
  CollectedLines lines;
  // The rotation comes as display-matrix side data in current files and as a "rotate" tag in
  // older ones; ffmpeg turns the frames by either before any filter sees them.
  const std::vector<std::string> args = {
      "-v",  "error",         "-select_streams",
      "v:0", "-show_entries", "stream=width,height:stream_tags=rotate:stream_side_data=rotation",
      "-of", "default=nw=1",  ffmpeg_path_arg(input)};
  KOV_TRY(run_tool({.program = *ffprobe, .args = args, .cancel = cancel, .on_stdout = collector(lines)}));
  std::optional<double> width;
  std::optional<double> height;
  double rotation = 0.0;
  std::lock_guard lock(lines.mutex);
  for (const std::string_view line : lines.lines) {
    const auto value = [&](std::string_view key) -> std::optional<double> {
      if (!line.starts_with(key)) return std::nullopt;
      return parse_probe_number(line.substr(key.size()));
    };
    if (auto w = value("width=")) width = w;
    if (auto h = value("height=")) height = h;
    if (auto r = value("rotation=")) rotation = *r;
    if (auto r = value("TAG:rotate=")) rotation = *r;
  }
  if (!width || !height || *width < 1 || *height < 1 || *width > 65535 || *height > 65535) return std::nullopt;
  const auto w = static_cast<std::uint32_t>(*width);
  const auto h = static_cast<std::uint32_t>(*height);
  const long quarter_turns = std::lround(rotation / 90.0);
  if (quarter_turns % 2 != 0) return PixelSize{h, w};
  return PixelSize{w, h};
}

}  // namespace kov::engines
