#include "actions/media_result_check.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "kov/core/try.hpp"
#include "kov/engines/tool_run.hpp"
#include "runners/ffmpeg_path_arg.hpp"
#include "runners/ffmpeg_runner.hpp"
#include "runners/media_probe.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// What one decoding run reported, written by its two reader threads.
struct FrameReport {
  std::mutex mutex;       // guards the fields below; taken alone
  FfmpegTally decoded;    // frames and time decoded, from the progress output
  std::string container;  // from the first "Input #0, NAME, from 'FILE':"
};

// Whether a decoding run of one stream of the kind shows what a need asks for: a video frame, or
// some time of sound (the one stream decoded is the sound).
bool decoded(const FfmpegTally& tally, MediaNeed need) {
  return need == MediaNeed::Audio ? tally.out_time_us > 0 : tally.frames > 0;
}

// Whether the run that wrote an output proves what it needs: a video frame, or sound counted in
// its closing statistics. Its time is no proof of sound: a cover picture gives a time too.
bool written_holds(const FfmpegTally& tally, MediaNeed need) {
  return need == MediaNeed::Audio ? tally.audio_written : tally.frames > 0;
}

// The first stream a need decodes, as ffmpeg's stream specifier: "V" is video without the
// attached pictures.
const char* first_stream_of(MediaNeed need) { return need == MediaNeed::Audio ? "0:a:0" : "0:V:0"; }

// What a file in which nothing of the need's kind decodes holds of it, by its stream kinds:
// Missing when it has none of that kind but others (a cover picture is no such other for video:
// a file of nothing but covers is a picture, not a video without its frames), else Empty.
StreamContent undecoded_content(const StreamKinds& kinds, MediaNeed need) {
  if (need == MediaNeed::Video) {
    return !kinds.video && (kinds.audio || kinds.other) ? StreamContent::Missing : StreamContent::Empty;
  }
  return !kinds.audio && (kinds.video || kinds.cover || kinds.other) ? StreamContent::Missing : StreamContent::Empty;
}

// The fewest bytes a file of the format can be while holding one frame or one sound sample: its
// fixed headers and the least of one frame. Formats not listed have no floor but one byte.
std::uint64_t smallest_valid_size(Format format) {
  switch (format) {
    case Format::Mp4:
    case Format::Mov:
    case Format::M4v:
    case Format::M4a: return 216;  // moov, mvhd, trak, tkhd
    case Format::Avi: return 88;   // RIFF, hdrl list, avih
    case Format::Mkv:
    case Format::Webm: return 40;  // EBML header, Segment, Tracks, one Cluster and block
    case Format::Ogg:
    case Format::Opus: return 47;  // one page with the smallest codec header (Opus)
    case Format::Aiff: return 55;  // FORM, COMM, SSND, one byte of sound
    case Format::Wav: return 45;   // RIFF, fmt, data, one byte of sound
    case Format::Flac: return 43;  // fLaC, STREAMINFO, one byte of a frame
    case Format::Gif: return 26;   // header, screen and image descriptors, one code, trailer
    case Format::Mp3: return 24;   // the smallest MPEG audio frame
    case Format::Aac: return 8;    // an ADTS header and one byte
    default: return 1;
  }
}

// An output that cannot hold what its format needs, whatever the run that wrote it said: a full
// disk can leave it empty or cut short after ffmpeg ended well.
bool too_short(const OutputTarget& output, Format format) {
  const auto size = output.size();
  return !size || *size < smallest_valid_size(format);
}

std::optional<std::string_view> input_container(std::string_view line) {
  constexpr std::string_view kPrefix = "Input #0, ";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  const std::size_t end = line.find(", from '");
  if (end == std::string_view::npos) return std::nullopt;
  return line.substr(0, end);
}

// Why the source cannot give what the output needs; none when it can.
std::optional<EngineError> source_fault(const std::filesystem::path& source, Format source_format, MediaNeed need,
                                        const FirstFrame& found) {
  if (found.content == StreamContent::Empty || !container_matches(source_format, found.container)) {
    return unreadable_error(source);
  }
  if (found.content == StreamContent::Missing) {
    return EngineError::message(
        fmt::format("{} has no {}", file_name_string(source), need == MediaNeed::Audio ? "sound" : "video"));
  }
  return std::nullopt;
}

// Present when a frame of the need's kind decodes, else Empty.
[[nodiscard]] std::expected<FirstFrame, EngineError> decode_first_frame(const std::filesystem::path& ffmpeg,
                                                                        const std::string& file_arg, int file_fd,
                                                                        MediaNeed need, const CancelFlag& cancel) {
  const bool video = need != MediaNeed::Audio;
  // One frame of the first stream of the kind, decoded and thrown away. The log stays at its
  // usual level: its "Input #0" line names the container.
  const std::vector<std::string> args = {"-hide_banner",
                                         "-nostdin",
                                         "-i",
                                         file_arg,
                                         "-map",
                                         first_stream_of(need),
                                         video ? "-frames:v" : "-frames:a",
                                         "1",
                                         "-f",
                                         "null",
                                         "-progress",
                                         "pipe:1",
                                         "-nostats",
                                         "-"};
  FrameReport report;
  const auto run = KOV_TRY(run_tool({.program = ffmpeg,
                                     .args = args,
                                     .fd3 = file_fd,
                                     .cancel = cancel,
                                     .on_stdout =
                                         [&](std::string_view line) {
                                           const std::lock_guard lock(report.mutex);
                                           read_progress_tally(report.decoded, line);
                                         },
                                     .on_stderr =
                                         [&](std::string_view line) {
                                           // The first such line is ffmpeg's own; the file's tags,
                                           // which may read like anything, come after it.
                                           const auto container = input_container(line);
                                           if (!container) return;
                                           const std::lock_guard lock(report.mutex);
                                           if (report.container.empty()) report.container = std::string(*container);
                                         }}));
  const std::lock_guard lock(report.mutex);
  const bool present = run.success && decoded(report.decoded, need);
  return FirstFrame{present ? StreamContent::Present : StreamContent::Empty, report.container};
}

}  // namespace

MediaNeed media_need(Format output_format) {
  return format_kind(output_format) == FormatKind::Audio ? MediaNeed::Audio : MediaNeed::Video;
}

bool container_matches(Format format, std::string_view container) {
  std::string_view expected;
  switch (format) {
    case Format::Mp4:
    case Format::Mov:
    case Format::M4v:
    case Format::M4a: expected = "mov,mp4,m4a,3gp,3g2,mj2"; break;
    case Format::Mkv:
    case Format::Webm: expected = "matroska,webm"; break;
    case Format::Ogg:
    case Format::Opus: expected = "ogg"; break;
    case Format::Avi:
    case Format::Mp3:
    case Format::Wav:
    case Format::Flac:
    case Format::Aiff:
    case Format::Aac:
    case Format::Gif: expected = format_identifier(format); break;
    default: return true;
  }
  return container.empty() || container == expected;
}

[[nodiscard]] std::expected<FirstFrame, EngineError> first_frame(const ToolDirs& tools,
                                                                 const std::filesystem::path& ffmpeg,
                                                                 const std::filesystem::path& file, MediaNeed need,
                                                                 const CancelFlag& cancel) {
  const std::string file_arg = ffmpeg_path_arg(file);
  FirstFrame found = KOV_TRY(decode_first_frame(ffmpeg, file_arg, -1, need, cancel));
  if (found.content != StreamContent::Present) {
    found.content = undecoded_content(KOV_TRY(probe_stream_kinds(tools, file_arg, -1, cancel)), need);
  }
  return found;
}

[[nodiscard]] std::expected<FirstFrame, EngineError> first_frame(const std::filesystem::path& ffmpeg,
                                                                 const OutputTarget& output, MediaNeed need,
                                                                 const CancelFlag& cancel) {
  return decode_first_frame(ffmpeg, output.tool_path_arg(), output.handed_fd(), need, cancel);
}

[[nodiscard]] std::expected<void, EngineError> checked_media_result(
    const ToolDirs& tools, const std::filesystem::path& source, Format source_format, const OutputTarget& output,
    Format output_format, MediaNeed need, std::expected<void, EngineError> ran, const CancelFlag& cancel,
    const std::optional<FfmpegTally>& written, const std::optional<StreamKinds>& source_kinds) {
  // Only a tool's own failure may hide a fault of the source; the other errors say what happened
  // already.
  if (!ran && ran.error().kind != EngineError::Kind::Failed) return ran;
  const auto ffmpeg = find_tool(tools, "ffmpeg");
  if (!ffmpeg) return ran;

  // The job's own run saying it wrote what the output needs is enough: ffmpeg ended well after
  // muxing it. Only a run that wrote none of it (or did not say) costs a decoding run. An output
  // too short for its container holds nothing, whatever was said.
  const bool may_hold = ran && !too_short(output, output_format);
  if (may_hold && written && written_holds(*written, need)) return {};
  // A sound file in a video container (an MP4 or WebM of speech or music) stays one: it plays
  // wherever its extension does. A GIF has nothing but frames. When the run says it wrote sound and
  // no frame, one look at the source's streams tells whether it had any video to lose.
  const bool sound_alone_allowed = need == MediaNeed::Video && output_format != Format::Gif;
  if (may_hold && sound_alone_allowed && written && written->frames == 0 && written->audio_written &&
      (source_kinds || find_tool(tools, "ffprobe"))) {
    const auto kinds =
        source_kinds ? *source_kinds : KOV_TRY(probe_stream_kinds(tools, ffmpeg_path_arg(source), -1, cancel));
    if (!kinds.video && !kinds.container.empty() && container_matches(source_format, kinds.container)) return {};
  }
  if (may_hold) {
    const auto in_output = KOV_TRY(first_frame(*ffmpeg, output, need, cancel));
    if (in_output.content == StreamContent::Present) return {};
  }
  const auto in_source = KOV_TRY(first_frame(tools, *ffmpeg, source, need, cancel));
  // The same without ffprobe's word or the run's, by decoding.
  if (may_hold && sound_alone_allowed && in_source.content == StreamContent::Missing &&
      container_matches(source_format, in_source.container)) {
    const auto sound = KOV_TRY(first_frame(*ffmpeg, output, MediaNeed::Audio, cancel));
    if (sound.content == StreamContent::Present) return {};
  }
  if (auto fault = source_fault(source, source_format, need, in_source)) return std::unexpected(std::move(*fault));
  if (!ran) return ran;
  return std::unexpected(
      EngineError::failed(need == MediaNeed::Audio ? "the output has no sound" : "the output has no video frames"));
}

}  // namespace kov::engines
