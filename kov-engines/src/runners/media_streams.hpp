#pragma once
// A media file described stream by stream by ffprobe: each stream's number, kind, codec, marks and
// language, and the container. Only fields ffprobe writes itself are read, from its JSON, so no
// tag of the file's can pose as a stream; the language is the one tag read, and it is checked
// where it is used (kov/core/ffmpeg_strip_plan.hpp).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kov/core/ffmpeg_strip_plan.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/tool_dirs.hpp"
#include "runners/media_probe.hpp"

namespace kov::engines {

struct MediaStreams {
  std::vector<core::MediaStream> streams;
  std::string container;  // ffprobe's format name ("mov,mp4,m4a,3gp,3g2,mj2"); empty when it read none
};

// The streams of ffprobe's JSON output; none when it is no such output.
std::optional<MediaStreams> parse_media_streams(std::string_view json);

// The kinds of stream the description holds, as probe_stream_kinds tells them.
StreamKinds stream_kinds(const MediaStreams& media);

// ffprobe's description of the file (`file_arg` as ffmpeg_path_arg gives it); none without
// ffprobe, or when it could describe nothing. A cancel or a failed start passes on.
[[nodiscard]] std::expected<std::optional<MediaStreams>, EngineError> probe_media_streams(const ToolDirs& tools,
                                                                                          const std::string& file_arg,
                                                                                          const CancelFlag& cancel);

}  // namespace kov::engines
