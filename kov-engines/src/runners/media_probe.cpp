#include "runners/media_probe.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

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

// ffprobe's "stream,video,1" (a stream's type, then its attached-picture mark) and
// "format,NAME" (quoted when the name holds commas).
void read_stream_kind(StreamKinds& kinds, std::string_view line) {
  constexpr std::string_view kFormat = "format,";
  if (line.starts_with(kFormat)) {
    std::string_view name = line.substr(kFormat.size());
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    kinds.container = std::string(name);
  }
  if (line == "stream,video,0") kinds.video = true;
  if (line == "stream,video,1") kinds.cover = true;
  if (line.starts_with("stream,audio,")) kinds.audio = true;
  if (line.starts_with("stream,subtitle,") || line.starts_with("stream,data,")) kinds.other = true;
}

// Without ffprobe: whether ffmpeg can take the first stream the specifier names ("V" is video
// that is not a cover picture), told by its exit code alone.
[[nodiscard]] std::expected<bool, EngineError> ffmpeg_takes_stream(const std::filesystem::path& ffmpeg,
                                                                   const std::string& file_arg, int file_fd,
                                                                   std::string_view specifier,
                                                                   const CancelFlag& cancel) {
  const std::vector<std::string> args = {
      "-v", "error", "-nostdin", "-i", file_arg, "-map", fmt::format("0:{}:0", specifier),
      "-c", "copy",  "-t",       "0",  "-f",     "null", "-"};
  const auto run = KOV_TRY(run_tool({.program = ffmpeg, .args = args, .fd3 = file_fd, .cancel = cancel}));
  return run.success;
}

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

[[nodiscard]] std::expected<StreamKinds, EngineError> probe_stream_kinds(const ToolDirs& tools,
                                                                         const std::string& file_arg, int file_fd,
                                                                         const CancelFlag& cancel) {
  StreamKinds kinds;
  if (const auto ffprobe = find_tool(tools, "ffprobe")) {
    // Only fields ffprobe writes itself: no tag or name of the file's reaches this output.
    const std::vector<std::string> args = {
        "-v",  "error",   "-show_entries", "format=format_name:stream=codec_type:stream_disposition=attached_pic",
        "-of", "csv=p=1", file_arg};
    CollectedLines lines;
    KOV_TRY(
        run_tool({.program = *ffprobe, .args = args, .fd3 = file_fd, .cancel = cancel, .on_stdout = collector(lines)}));
    const std::lock_guard lock(lines.mutex);
    for (const std::string& line : lines.lines) read_stream_kind(kinds, line);
    return kinds;
  }
  const auto ffmpeg = find_tool(tools, "ffmpeg");
  if (!ffmpeg) return std::unexpected(EngineError::not_found("ffmpeg"));
  const auto takes = [&](std::string_view specifier) {
    return ffmpeg_takes_stream(*ffmpeg, file_arg, file_fd, specifier, cancel);
  };
  kinds.video = KOV_TRY(takes("V"));
  // Beside a video, "v" would find it again: a cover is told only where there is none.
  if (!kinds.video) kinds.cover = KOV_TRY(takes("v"));
  kinds.audio = KOV_TRY(takes("a"));
  kinds.other = KOV_TRY(takes("s"));
  if (!kinds.other) kinds.other = KOV_TRY(takes("d"));
  return kinds;
}

[[nodiscard]] std::expected<std::optional<PixelSize>, EngineError> probe_frame_size(const ToolDirs& tools,
                                                                                    const std::filesystem::path& input,
                                                                                    const CancelFlag& cancel) {
  const auto ffprobe = find_tool(tools, "ffprobe");
  if (!ffprobe) return std::nullopt;
  CollectedLines lines;
  // "V" passes over cover pictures, wherever the file lists them. The rotation comes as
  // display-matrix side data in current files and as a "rotate" tag in older ones; ffmpeg turns
  // the frames by either before any filter sees them.
  const std::vector<std::string> args = {
      "-v",  "error",         "-select_streams",
      "V:0", "-show_entries", "stream=width,height:stream_tags=rotate:stream_side_data=rotation",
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
