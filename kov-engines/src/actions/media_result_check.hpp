#pragma once
// Whether a media output holds what its format needs before it is published (ffmpeg can end with
// success and an empty GIF, or an MP4 without frames), and what to tell the user when a source
// lacks what its target needs: a video without sound made into MP3, a GIF cut off before its first
// frame.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kov/core/format.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/tool_dirs.hpp"
#include "output/output_target.hpp"
#include "runners/ffmpeg_runner.hpp"
#include "runners/media_probe.hpp"

namespace kov::engines {

// What an output must hold: sound for the audio formats, a video frame for everything else
// (the video formats and GIF). A cover picture (a video stream marked as an attached picture) is
// no video: made into one it is a still of a single frame.
enum class MediaNeed : std::uint8_t {
  Video,  // a frame of a video stream that is not a cover picture
  Audio,  // some sound
};
MediaNeed media_need(core::Format output_format);

// What a file holds of the kind of stream a need asks for, learnt by decoding its first frame of
// that kind with ffmpeg (when none decodes, the file's stream kinds tell Empty from Missing), and
// the container ffmpeg found the file to be.
enum class StreamContent : std::uint8_t {
  Present,  // a frame decodes
  Empty,    // the stream is there but nothing decodes, or the file cannot be read at all (no
            // streams of any kind is such a file, and so is one of nothing but cover pictures
            // when the need is Video)
  Missing,  // the file has streams, but none of that kind
};
struct FirstFrame {
  StreamContent content = StreamContent::Empty;
  std::string container;  // ffmpeg's name for the input format ("mov,mp4,m4a,3gp,3g2,mj2"); empty when unknown
};
[[nodiscard]] std::expected<FirstFrame, EngineError> first_frame(const ToolDirs& tools,
                                                                 const std::filesystem::path& ffmpeg,
                                                                 const std::filesystem::path& file, MediaNeed need,
                                                                 const CancelFlag& cancel);
// The same for a job's output, read through the file we wrote it into. Of an output only whether
// the frame is there matters: it is Present or Empty.
[[nodiscard]] std::expected<FirstFrame, EngineError> first_frame(const std::filesystem::path& ffmpeg,
                                                                 const OutputTarget& output, MediaNeed need,
                                                                 const CancelFlag& cancel);

// Whether ffmpeg's container name is what a file of this format holds. Formats without a fixed
// container (and an unknown name) count as matching.
bool container_matches(core::Format format, std::string_view container);

// The result of a media job as the user should see it, its output of `output_format` needing
// `need`. A failed run keeps its error, unless the source is to blame: Unreadable when its
// contents are not what its extension says or its stream holds nothing that decodes, Message "{}
// has no sound" or "{} has no video" (the source's file name) when it has no stream of the kind
// the output needs. A run that succeeded is checked: an output without what it needs fails with
// one of those errors, or with Failed "the output has no sound" / "the output has no video frames"
// when the source does hold it. A source with sound and no video at all may give a video container
// with sound only, except as a GIF. Cancelled and a missing ffmpeg pass unchanged. `written`, the
// tally of the run that wrote the output, spares the check when it shows what the output needs: a
// video frame, or sound in its closing statistics (its time alone may come from a cover picture);
// sound and no frame in a video container cost one probe of the source's streams. Its frames are
// taken for the source's video: the caller makes sure that no cover picture made them
// (media_actions.cpp). An output shorter than its container's smallest valid file holds
// nothing, whatever the run said. `source_kinds`, when the job has described its source already,
// stands in for that probe.
[[nodiscard]] std::expected<void, EngineError> checked_media_result(
    const ToolDirs& tools, const std::filesystem::path& source, core::Format source_format, const OutputTarget& output,
    core::Format output_format, MediaNeed need, std::expected<void, EngineError> ran, const CancelFlag& cancel,
    const std::optional<FfmpegTally>& written = std::nullopt,
    const std::optional<StreamKinds>& source_kinds = std::nullopt);

}  // namespace kov::engines
