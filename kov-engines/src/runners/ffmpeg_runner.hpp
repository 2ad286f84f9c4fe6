#pragma once
// Every ffmpeg run of the engines: the encoder names filled in, progress read from ffmpeg's
// progress output, a missing or unusable encoder switched for its fallback and the job run again,
// and ffmpeg's ways of saying that the input cannot be read turned into "Can't read".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kov/core/ffmpeg_plan.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/tool_dirs.hpp"

namespace kov::engines {

// The full argument list of one ffmpeg attempt (after the program path, output included), built
// again for every attempt so a switched encoder reaches the next one.
using ArgsBuilder = std::function<core::ArgList(const core::Encoders&)>;

// What the progress output of an attempt said last: the video frames written (the first video
// output's "frame="; audio-only outputs never say it) and how much time the output holds
// ("out_time_us=", from whichever stream reaches furthest, a cover picture's included). Zero when
// not said. And from its log: whether the closing statistics counted sound written
// ("audio:24kB"). Which of the input's streams were cover pictures is not read from the log: a tag
// of the file's can read like a stream there (runners/media_probe.hpp tells them).
struct FfmpegTally {
  std::uint64_t frames = 0;
  std::int64_t out_time_us = 0;
  bool audio_written = false;
};

// Updates a tally from one line of ffmpeg's progress output; other lines leave it as it is.
void read_progress_tally(FfmpegTally& tally, std::string_view line);

// Updates a tally from one line of ffmpeg's log: its closing statistics ("video:0kB audio:24kB
// subtitle:0kB ... muxing overhead: ..."), where a size of sound above zero sets audio_written.
void read_log_tally(FfmpegTally& tally, std::string_view line);

// ffmpeg's report that it could not write its output, as the text to show: the system's words
// when the line has them ("No space left on device"), else the reason its muxer's errors end with
// ("Error writing trailer of x.mp3: Invalid argument" gives "Invalid argument"). None for any
// other line.
std::optional<std::string> ffmpeg_write_failure(std::string_view line);

// What one attempt has learnt from ffmpeg: the media duration and any failure to write from its
// log, and the tally from both outputs, shared by its two output readers.
struct DurationCell {
  // Guards the fields below. The progress callback is called while it is held, so the caller's own
  // progress locks nest inside this one; nothing inside takes it again.
  std::mutex mutex;
  std::optional<double> duration;  // seconds; the first positive value of the attempt wins
  FfmpegTally tally;
  std::optional<std::string> write_failure;  // ffmpeg_write_failure of the first line that had one
};

// Runs one ffmpeg job: ffmpeg from the tool folders (NotFound "ffmpeg" when absent), starting from
// default_encoders with H.264 set to the process-wide choice (runners/h264_probe.hpp). A job
// whose arguments name no H.264 encoder does not wait for a probe that is still running.
// `input`, when given, names the file in an Unreadable error; without it such failures are Failed.
// A run whose log says the output could not be written fails with Failed of that text, also when
// ffmpeg exits 0 (5.1 does after "Error writing trailer"), and is not tried again.
// Reports 1.0 on success, and fills `tally` (when given) from the successful attempt. An output
// that is an open file of ours goes to every attempt as `output_fd` (OutputTarget::handed_fd), its
// argument being OutputTarget::tool_path_arg.
[[nodiscard]] std::expected<void, EngineError> run_ffmpeg_with_fallbacks(
    const ToolDirs& tools, const ArgsBuilder& build_args, const std::optional<std::filesystem::path>& input,
    const CancelFlag& cancel, const ProgressFn& progress, FfmpegTally* tally = nullptr, int output_fd = -1);

// The attempts of one job with a known ffmpeg and starting encoders. Each fallback switches once
// and never back: libaom-av1 to libsvtav1, libvorbis to libopus, a hardware H.264 encoder to
// libx264; an encoder that rejects an odd frame size gets the frame padded to even sizes once; an
// audio encoder that refuses the channel layout gets the sound mixed down to stereo; an output
// whose muxer refuses the cover picture copied into it goes without (runners/kept_cover.hpp). A VP9 encode
// gets row-based multithreading on the machine's cores (runners/vp9_threading.hpp). The progress
// reported never goes back, also when a later attempt starts over.
[[nodiscard]] std::expected<void, EngineError> run_ffmpeg_attempts(const std::filesystem::path& ffmpeg,
                                                                   core::Encoders encoders,
                                                                   const ArgsBuilder& build_args,
                                                                   const std::optional<std::filesystem::path>& input,
                                                                   const CancelFlag& cancel, const ProgressFn& progress,
                                                                   FfmpegTally* tally = nullptr, int output_fd = -1);

// A fixed argument list through the same runner, without progress and without Unreadable.
[[nodiscard]] std::expected<void, EngineError> run_ffmpeg_plain(const ToolDirs& tools, core::ArgList arguments,
                                                                const CancelFlag& cancel, int output_fd = -1);

// Standard output reader of a run: an "out_time_us=" line reports time / duration, clamped to
// 0..1, once the duration is known; "frame=" and "out_time_us=" lines update the cell's tally.
void on_ffmpeg_progress_line(DurationCell& cell, const ProgressFn& progress, std::string_view piece);

// Standard error reader of a run: the first positive "Duration: " of the log fills the cell, and
// so do the first failure to write and the closing statistics.
void on_ffmpeg_log_line(DurationCell& cell, std::string_view piece);

// The path's file name as lossy text; empty when it has none.
std::string file_name_string(const std::filesystem::path& path);

}  // namespace kov::engines
