#include <system_error>

#include "codecs/png_codec.hpp"
#include "kov/engines/tool_run.hpp"
#include "runners/ffmpeg_path_arg.hpp"
#include "runners/media_probe.hpp"

namespace kov::engines {

[[nodiscard]] std::expected<FrameSize, EngineError> extract_frame(const ToolDirs& tools,
                                                                  const std::filesystem::path& video,
                                                                  const std::filesystem::path& frame,
                                                                  const CancelFlag& cancel) {
  const auto ffmpeg = find_tool(tools, "ffmpeg");
  if (!ffmpeg) return std::unexpected(EngineError::not_found("ffmpeg"));
  // A clip over 2 s shows its frame at 1 s rather than its very first one; a probe failure only
  // means the start.
  const auto info = probe_media(tools, video, cancel);
  const std::string seek = info && info->duration_s > 2.0 ? "1" : "0";
  const std::vector<std::string> args = {
      "-hide_banner", "-nostdin", "-y", "-ss",    seek,   "-i",  ffmpeg_path_arg(video),
      "-frames:v",    "1",        "-f", "image2", "-c:v", "png", ffmpeg_path_arg(frame)};
  const auto run = require_success(run_tool({.program = *ffmpeg, .args = args, .cancel = cancel}));
  std::expected<FrameSize, CodecError> size = std::unexpected(CodecError::corrupt("ffmpeg wrote no frame"));
  if (run) size = png_file_size(frame);
  if (!size) {
    // A half-written frame is of no use to anyone.
    std::error_code ignored;
    std::filesystem::remove(frame, ignored);
    if (!run && run.error().is_cancelled()) return std::unexpected(run.error());
    return std::unexpected(unreadable_error(video));
  }
  return *size;
}

}  // namespace kov::engines
