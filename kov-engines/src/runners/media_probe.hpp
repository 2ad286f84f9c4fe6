#pragma once
// What the engines learn about a media file before working on it: its duration and whether it has
// sound (ffprobe, else ffmpeg's own log), and one video frame as a PNG for the editor.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/picture.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/tool_dirs.hpp"

namespace kov::engines {

struct MediaInfo {
  double duration_s = 0.0;  // always greater than 0
  bool has_audio = false;
};

// Output lines of a probe, filled from a reader thread and read after the run.
struct CollectedLines {
  std::mutex mutex;  // guards `lines`; taken alone
  std::vector<std::string> lines;
};

void collect_output_line(CollectedLines& lines, std::string_view piece);

// ffprobe when present; when it is missing or gives no positive duration, ffmpeg's log. No
// positive duration at all: Unreadable with the file name. A cancel or a failed start passes on.
[[nodiscard]] std::expected<MediaInfo, EngineError> probe_media(const ToolDirs& tools,
                                                                const std::filesystem::path& input,
                                                                const CancelFlag& cancel);

// The size of the first video stream's frames as ffmpeg shows them upright (a quarter-turn
// rotation swaps width and height), from ffprobe. None when ffprobe is missing or tells no size;
// a cancel or a failed start passes on.
[[nodiscard]] std::expected<std::optional<PixelSize>, EngineError> probe_frame_size(const ToolDirs& tools,
                                                                                    const std::filesystem::path& input,
                                                                                    const CancelFlag& cancel);

}  // namespace kov::engines
