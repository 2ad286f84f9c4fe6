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

// The kinds of stream a file holds, told by its structure: the stream's type and its
// attached-picture mark as ffprobe reports them (or, without ffprobe, whether ffmpeg can take a
// stream of each kind), never by any text of the file's, such as a tag that reads like a stream.
struct StreamKinds {
  bool video = false;  // a video stream that is not a cover picture
  // A cover picture: a video stream marked as an attached picture. Without ffprobe it is told only
  // in a file with no other video.
  bool cover = false;
  bool audio = false;
  bool other = false;  // subtitles or data
  // ffprobe's name for the container ("mov,mp4,m4a,3gp,3g2,mj2"), as ffmpeg's log names it; empty
  // without ffprobe.
  std::string container;
};

// `file_arg` names the file to the tools; `file_fd`, when not -1, is handed to them as fd 3 (an
// output of ours, named by OutputTarget::tool_path_arg). A file no tool can read holds no streams;
// a cancel or a failed start passes on.
[[nodiscard]] std::expected<StreamKinds, EngineError> probe_stream_kinds(const ToolDirs& tools,
                                                                         const std::string& file_arg, int file_fd,
                                                                         const CancelFlag& cancel);

// The size of the first video stream's frames (a cover picture is passed over) as ffmpeg shows
// them upright (a quarter-turn rotation swaps width and height), from ffprobe. None when ffprobe
// is missing or tells no size; a cancel or a failed start passes on.
[[nodiscard]] std::expected<std::optional<PixelSize>, EngineError> probe_frame_size(const ToolDirs& tools,
                                                                                    const std::filesystem::path& input,
                                                                                    const CancelFlag& cancel);

}  // namespace kov::engines
