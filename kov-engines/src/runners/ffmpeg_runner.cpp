#include "runners/ffmpeg_runner.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <utility>

#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/tool_run.hpp"
#include "runners/even_frame_size.hpp"
#include "runners/h264_probe.hpp"
#include "runners/kept_cover.hpp"
#include "runners/stereo_downmix.hpp"
#include "runners/vp9_threading.hpp"
#include "runners/write_failure.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

constexpr std::string_view kSoftwareH264 = "libx264";

std::string join_lines(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    if (!out.empty()) out += '\n';
    out += piece;
  }
  return out;
}

// The value of the first "-i": the text ffmpeg names the input by in its log.
std::optional<std::string_view> input_argument(const ArgList& args) {
  const auto flag = std::find(args.begin(), args.end(), "-i");
  if (flag == args.end() || std::next(flag) == args.end()) return std::nullopt;
  return *std::next(flag);
}

bool log_says_unreadable(std::string_view log, const std::vector<std::string>& tail, const ArgList& args) {
  if (log.contains("Invalid data found when processing input") || log.contains("moov atom not found") ||
      log.contains("could not find codec parameters") || log.contains("Could not find codec parameters") ||
      log.contains("Error opening input")) {
    return true;
  }
  // ffmpeg 5 reports every failure to open its input as "<input>: <reason>" (a garbage mp3 gives
  // "Invalid argument", a garbage ogg "End of file"): that too is an input it cannot read.
  const auto name = input_argument(args);
  if (!name) return false;
  const std::string prefix = std::string(*name) + ": ";
  return std::any_of(tail.begin(), tail.end(), [&](const std::string& piece) { return piece.starts_with(prefix); });
}

void report(const ProgressFn& progress, double fraction) {
  if (progress) progress(fraction);
}

// Whether the job's arguments use the H.264 encoder at all: built once with a name no argument
// list holds otherwise, and searched for it.
bool plan_encodes_h264(const ArgsBuilder& build_args) {
  constexpr std::string_view kMarker = "\x01h264-encoder";
  Encoders marked = default_encoders();
  marked.h264 = std::string(kMarker);
  const ArgList args = build_args(marked);
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a.contains(kMarker); });
}

}  // namespace

std::string file_name_string(const std::filesystem::path& path) { return lossy_path_text(path.filename()); }

void read_progress_tally(FfmpegTally& tally, std::string_view line) {
  const auto read = [line](std::string_view key, auto& into) {
    if (!line.starts_with(key)) return;
    const std::string_view digits = line.substr(key.size());
    std::remove_reference_t<decltype(into)> value{};
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) into = value;
  };
  read("frame=", tally.frames);
  read("out_time_us=", tally.out_time_us);
}

void read_log_tally(FfmpegTally& tally, std::string_view line) {
  // "video:0kB audio:24kB subtitle:0kB ... muxing overhead: 1.3%"; newer versions write "KiB" and
  // put the output's name in front.
  constexpr std::string_view kAudio = " audio:";
  if (!line.contains("video:") || !line.contains("muxing overhead")) return;
  const std::size_t at = line.find(kAudio);
  if (at == std::string_view::npos) return;
  const std::string_view size = line.substr(at + kAudio.size());
  double value = 0.0;
  const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), value);
  if (ec == std::errc() && end != size.data() && value > 0.0) tally.audio_written = true;
}

std::optional<std::string> ffmpeg_write_failure(std::string_view line) {
  if (auto text = system_write_failure(line)) return text;
  // The muxer's own words for an output it could not finish, ffmpeg 5 and later.
  constexpr std::string_view kMuxerErrors[] = {
      "Error writing trailer", "Error closing file",
      "av_interleaved_write_frame(): ", "Error submitting a packet to the muxer"};
  if (std::none_of(std::begin(kMuxerErrors), std::end(kMuxerErrors),
                   [&](std::string_view error) { return line.contains(error); })) {
    return std::nullopt;
  }
  // The reason ends the line, after the last ": " (an output name may hold one too).
  const std::size_t colon = line.rfind(": ");
  std::string_view reason = colon == std::string_view::npos ? line : line.substr(colon + 2);
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\t')) reason.remove_suffix(1);
  return std::string(reason.empty() ? line : reason);
}

void on_ffmpeg_progress_line(DurationCell& cell, const ProgressFn& progress, std::string_view piece) {
  const std::optional<double> t = parse_progress_time(piece);
  std::lock_guard lock(cell.mutex);
  read_progress_tally(cell.tally, piece);
  if (t && cell.duration) report(progress, std::clamp(*t / *cell.duration, 0.0, 1.0));
}

void on_ffmpeg_log_line(DurationCell& cell, std::string_view piece) {
  std::optional<double> d = parse_ffmpeg_duration(piece);
  if (d && !(*d > 0.0)) d.reset();
  std::optional<std::string> write_failure = ffmpeg_write_failure(piece);
  std::lock_guard lock(cell.mutex);
  if (d && !cell.duration) cell.duration = d;
  if (write_failure && !cell.write_failure) cell.write_failure = std::move(write_failure);
  read_log_tally(cell.tally, piece);
}

[[nodiscard]] std::expected<void, EngineError> run_ffmpeg_attempts(const std::filesystem::path& ffmpeg,
                                                                   Encoders encoders, const ArgsBuilder& build_args,
                                                                   const std::optional<std::filesystem::path>& input,
                                                                   const CancelFlag& cancel, const ProgressFn& progress,
                                                                   FfmpegTally* tally, int output_fd) {
  bool even_size = false;
  bool without_cover = false;
  std::optional<Downmix> downmix;
  std::optional<unsigned> refused_channels;
  // A later attempt starts its time from zero again; the caller's progress stays where the furthest
  // attempt took it. Used only by the progress reader of the running attempt, one attempt at a time.
  double furthest = 0.0;
  const ProgressFn forward = [&](double fraction) {
    furthest = std::max(furthest, fraction);
    report(progress, furthest);
  };
  // Every rule below fires at most once, so this ends after eight runs at most.
  while (true) {
    DurationCell cell;
    ArgList args = build_args(encoders);
    if (without_cover) {
      if (auto bare = without_kept_cover(args)) args = std::move(*bare);
    }
    if (even_size) {
      if (auto padded = with_even_frame_size(args)) args = std::move(*padded);
    }
    if (downmix) {
      if (auto mixed = with_stereo_downmix(args, *downmix, refused_channels)) args = std::move(*mixed);
    }
    if (auto threaded = with_vp9_threading(args, vp9_thread_count())) args = std::move(*threaded);
    const auto run =
        KOV_TRY(run_tool({.program = ffmpeg,
                          .args = args,
                          .fd3 = output_fd,
                          .cancel = cancel,
                          .on_stdout = [&](std::string_view piece) { on_ffmpeg_progress_line(cell, forward, piece); },
                          .on_stderr = [&](std::string_view piece) { on_ffmpeg_log_line(cell, piece); }}));
    {
      // An output that could not be written is no better for another encoder, and ffmpeg may have
      // exited 0 after it.
      const std::lock_guard lock(cell.mutex);
      if (cell.write_failure) return std::unexpected(EngineError::failed(*cell.write_failure));
    }
    if (run.success) {
      report(progress, 1.0);
      if (tally) {
        const std::lock_guard lock(cell.mutex);
        *tally = cell.tally;
      }
      return {};
    }
    const std::string log = join_lines(run.stderr_tail);
    if (encoders.av1 == "libaom-av1" &&
        (log.contains("Unknown encoder 'libaom-av1'") || log.contains("Unrecognized option 'still-picture'"))) {
      encoders.av1 = "libsvtav1";
      continue;
    }
    if (encoders.ogg_audio == "libvorbis" && log.contains("Unknown encoder 'libvorbis'")) {
      encoders.ogg_audio = "libopus";
      continue;
    }
    if (encoders.h264 != kSoftwareH264 && log.contains(encoders.h264)) {
      encoders.h264 = std::string(kSoftwareH264);
      continue;
    }
    if (!even_size && log_rejects_odd_size(log) && with_even_frame_size(args)) {
      even_size = true;
      continue;
    }
    // Surround sound the audio encoder cannot hold is mixed down to stereo: by ffmpeg's own mix
    // first, and when that cannot place the channels (a layout without names), by a plain
    // left/right split of the channels the refusal counted.
    if (!downmix && log_refuses_channel_layout(log) && with_stereo_downmix(args, Downmix::Named, std::nullopt)) {
      downmix = Downmix::Named;
      refused_channels = refused_channel_count(log);
      continue;
    }
    if (downmix == Downmix::Named && refused_channels &&
        with_stereo_downmix(args, Downmix::ByCount, refused_channels)) {
      downmix = Downmix::ByCount;
      continue;
    }
    // A copied cover whose kind the output's muxer cannot hold is left out.
    if (!without_cover && log_refuses_output_header(log) && without_kept_cover(args)) {
      without_cover = true;
      continue;
    }
    if (input && log_says_unreadable(log, run.stderr_tail, args)) return std::unexpected(unreadable_error(*input));
    return std::unexpected(EngineError::failed(tool_failure_text(run.stderr_tail)));
  }
}

[[nodiscard]] std::expected<void, EngineError> run_ffmpeg_with_fallbacks(
    const ToolDirs& tools, const ArgsBuilder& build_args, const std::optional<std::filesystem::path>& input,
    const CancelFlag& cancel, const ProgressFn& progress, FfmpegTally* tally, int output_fd) {
  const auto ffmpeg = find_tool(tools, "ffmpeg");
  if (!ffmpeg) return std::unexpected(EngineError::not_found("ffmpeg"));
  Encoders encoders = default_encoders();
  if (auto ready = h264_choice_if_ready()) {
    encoders.h264 = std::move(*ready);
  } else if (plan_encodes_h264(build_args)) {
    encoders.h264 = h264_choice(*ffmpeg);
  }
  // Otherwise the H.264 name stays libx264, which no argument of this job uses.
  return run_ffmpeg_attempts(*ffmpeg, std::move(encoders), build_args, input, cancel, progress, tally, output_fd);
}

[[nodiscard]] std::expected<void, EngineError> run_ffmpeg_plain(const ToolDirs& tools, ArgList arguments,
                                                                const CancelFlag& cancel, int output_fd) {
  const ArgsBuilder same = [list = std::move(arguments)](const Encoders&) { return list; };
  return run_ffmpeg_with_fallbacks(tools, same, std::nullopt, cancel, ProgressFn{}, nullptr, output_fd);
}

}  // namespace kov::engines
