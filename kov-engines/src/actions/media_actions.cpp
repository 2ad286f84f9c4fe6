#include "actions/media_actions.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "actions/media_metadata.hpp"
#include "actions/media_result_check.hpp"
#include "kov/core/crop_geometry.hpp"
#include "kov/core/ffmpeg_strip_plan.hpp"
#include "kov/core/saturate.hpp"
#include "kov/core/try.hpp"
#include "runners/ffmpeg_path_arg.hpp"
#include "runners/ffmpeg_runner.hpp"
#include "runners/media_probe.hpp"
#include "runners/media_streams.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

constexpr std::uint32_t kVideoKbpsFloor = 100;

// Which of the input's pictures a run may take: any, as the plan has it, or none that is a cover.
enum class Pictures : std::uint8_t { AsPlanned, NoCovers };

// Runs one plan over the job's input into the job's output with the runner's fallbacks; the plan
// is called with the encoders, the input's argument and the output's. The input names the file in
// an Unreadable error. `written` receives what the run said it wrote.
template <class Plan>
[[nodiscard]] std::expected<void, EngineError> run_plan(const EngineJob& job, const ProgressFn& progress,
                                                        FfmpegTally& written, Pictures pictures, Plan plan) {
  const ArgsBuilder build = [plan = std::move(plan), pictures, in = ffmpeg_path_arg(job.source.path),
                             out = job.output.tool_path_arg()](const Encoders& e) {
    ArgList args = plan(e, in, out);
    return pictures == Pictures::NoCovers ? without_cover_pictures(std::move(args)) : args;
  };
  written = {};
  return run_ffmpeg_with_fallbacks(job.env.tools, build, job.source.path, job.cancel, progress, &written,
                                   job.output.handed_fd());
}

// A finished job's output checked for what it needs before the entry publishes it; a failed one
// explained when the source lacks what the output needs.
[[nodiscard]] EngineResult checked(const EngineJob& job, Format output_format, MediaNeed need, EngineResult ran,
                                   const FfmpegTally& written,
                                   const std::optional<StreamKinds>& source_kinds = std::nullopt) {
  return checked_media_result(job.env.tools, job.source.path, job.source.format, job.output, output_format, need,
                              std::move(ran), job.cancel, written, source_kinds);
}

// The whole of a one-run media job: the plan run over the job, its output checked as `output_format`
// needing `need`. An output of video frames never takes a cover picture for the video: a source
// whose only pictures are covers gives its sound alone, in the same one run. `source_kinds`: what
// the job already knows of its source's streams.
template <class Plan>
[[nodiscard]] EngineResult run_checked(const EngineJob& job, Format output_format, MediaNeed need, Plan plan,
                                       const std::optional<StreamKinds>& source_kinds = std::nullopt) {
  FfmpegTally written;
  const Pictures pictures = need == MediaNeed::Video ? Pictures::NoCovers : Pictures::AsPlanned;
  EngineResult ran = run_plan(job, job.progress, written, pictures, std::move(plan));
  return checked(job, output_format, need, std::move(ran), written, source_kinds);
}

}  // namespace

[[nodiscard]] EngineResult convert_media(const EngineJob& job) {
  const Format target = std::get<act::Convert>(job.action).target;
  return run_checked(job, target, media_need(target),
                     [target](const Encoders& e, std::string_view in, std::string_view out) {
                       return ffmpeg_convert_args(in, out, target, e);
                     });
}

// Compress and Remove Metadata keep video as video and audio as audio: the output is checked as
// the source's own kind.
[[nodiscard]] EngineResult compress_media(const EngineJob& job) {
  const Format source = job.source.format;
  return run_checked(job, source, media_need(source),
                     [source](const Encoders& e, std::string_view in, std::string_view out) {
                       return ffmpeg_compress_args(in, out, source, e);
                     });
}

// Every track the file's own container can hold is copied as it is, with its language and its
// marks and nothing else of what the file says about it; a cover an audio file keeps goes as a
// copy without its own metadata. The streams come from one look at the file, which the output's
// check then needs no more. A video file's covers are also set aside before ffmpeg looks at its
// streams, so that a file with nothing else gives nothing. Without ffprobe's description, every
// stream of the kinds the container holds is named, and ffmpeg drops each one's tags.
[[nodiscard]] EngineResult remove_media_metadata(const EngineJob& job) {
  const Format source = job.source.format;
  const MediaNeed need = media_need(source);
  const auto described = KOV_TRY(probe_media_streams(job.env.tools, ffmpeg_path_arg(job.source.path), job.cancel));
  if (!described) {
    return run_checked(job, source, need, [source](const Encoders&, std::string_view in, std::string_view out) {
      return ffmpeg_strip_metadata_args(in, out, source);
    });
  }
  const std::vector<std::uint32_t> jpeg_covers = jpeg_covers_kept(source, described->streams);
  std::optional<WorkDir> work;
  std::vector<CleanCover> covers;
  if (!jpeg_covers.empty()) {
    work = KOV_TRY(make_work_dir(job.env.scratch_root));
    covers = KOV_TRY(clean_jpeg_covers(job, *work, jpeg_covers));
  }
  const auto kept_streams = [source, streams = described->streams, covers = std::move(covers)](
                                const Encoders&, std::string_view in, std::string_view out) {
    auto args = ffmpeg_strip_streams_args(in, out, source, streams, covers);
    return args ? std::move(*args) : ffmpeg_strip_metadata_args(in, out, source);
  };
  return run_checked(job, source, need, kept_streams, stream_kinds(*described));
}

CropRect even_crop_rect(const CropRect& rect) {
  constexpr std::uint32_t even = ~std::uint32_t{1};
  return CropRect{.x = rect.x & even,
                  .y = rect.y & even,
                  .width = std::max<std::uint32_t>(rect.width & even, 2),
                  .height = std::max<std::uint32_t>(rect.height & even, 2)};
}

[[nodiscard]] EngineResult crop_video(const EngineJob& job) {
  const ToolDirs& tools = job.env.tools;
  const std::filesystem::path& input = job.source.path;
  const CancelFlag& cancel = job.cancel;
  // A rectangle reaching past the picture crops what lies inside it, as a PDF crop does. Without
  // a known frame size the rectangle goes to ffmpeg as it is.
  CropRect rect = *std::get<act::Crop>(job.action).rect;
  const auto frame = KOV_TRY(probe_frame_size(tools, input, cancel));
  if (frame) rect = clamp_crop(rect, frame->width, frame->height);
  const CropRect even = even_crop_rect(rect);
  return run_checked(job, job.source.format, media_need(job.source.format),
                     [even, format = job.source.format](const Encoders& e, std::string_view in, std::string_view out) {
                       return ffmpeg_convert_cropped_args(in, out, even, format, e);
                     });
}

double scale_two_pass_progress(int pass, double fraction) { return pass == 0 ? fraction * 0.9 : 0.9 + fraction * 0.1; }

std::uint32_t second_pass_video_kbps(std::uint32_t video_kbps, std::uint64_t budget, std::uint64_t size) {
  const double scaled =
      static_cast<double>(video_kbps) * ((static_cast<double>(budget) / static_cast<double>(size)) * 0.95);
  return std::max(saturating_cast<std::uint32_t>(scaled), kVideoKbpsFloor);
}

[[nodiscard]] EngineResult share_media(const EngineJob& job) {
  const Format source = job.source.format;
  const std::uint64_t budget = std::get<act::CompressForSharing>(job.action).target_bytes;
  const ProgressFn& progress = job.progress;
  const auto info = KOV_TRY(probe_media(job.env.tools, job.source.path, job.cancel));

  if (format_kind(source) == FormatKind::Audio) {
    const std::uint32_t kbps = audio_share_kbps(budget, info.duration_s);
    return run_checked(job, source, media_need(source),
                       [kbps, source](const Encoders&, std::string_view in, std::string_view out) {
                         return ffmpeg_share_audio_args(in, out, kbps, source);
                       });
  }

  FfmpegTally written;
  SharePlan plan = share_plan(budget, info.duration_s, info.has_audio);
  for (int pass = 0; pass < 2; ++pass) {
    const ProgressFn scaled = [&progress, pass](double fraction) {
      if (progress) progress(scale_two_pass_progress(pass, fraction));
    };
    if (auto run = run_plan(job, scaled, written, Pictures::NoCovers,
                            [plan](const Encoders&, std::string_view in, std::string_view out) {
                              return ffmpeg_share_video_args(in, out, plan);
                            });
        !run) {
      return checked(job, source, media_need(source), std::move(run), written);
    }
    const auto size = job.output.size();
    // An unreadable size cannot be improved on; the caller decides what to keep.
    if (!size || *size <= budget || plan.video_kbps <= kVideoKbpsFloor) break;
    plan.video_kbps = second_pass_video_kbps(plan.video_kbps, budget, *size);
  }
  return checked(job, source, media_need(source), {}, written);  // the tally of the pass that wrote the kept output
}

}  // namespace kov::engines
