#include "actions/media_actions.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "actions/media_result_check.hpp"
#include "kov/core/crop_geometry.hpp"
#include "kov/core/saturate.hpp"
#include "kov/core/try.hpp"
#include "runners/ffmpeg_path_arg.hpp"
#include "runners/ffmpeg_runner.hpp"
#include "runners/media_probe.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

constexpr std::uint32_t kVideoKbpsFloor = 100;

// How a video job's run treats the source's pictures: as the plan has it, or none at all when the
// source's only pictures are covers.
enum class Pictures : std::uint8_t { AsPlanned, SoundOnly };

// Runs one plan over the job's input into the job's output with the runner's fallbacks; the plan
// is called with the encoders, the input's argument and the output's. The input names the file in
// an Unreadable error. `written` receives what the run said it wrote.
template <class Plan>
[[nodiscard]] std::expected<void, EngineError> run_plan(const EngineJob& job, const ProgressFn& progress,
                                                        FfmpegTally& written, Pictures pictures, Plan plan) {
  const ArgsBuilder build = [plan = std::move(plan), pictures, in = ffmpeg_path_arg(job.source.path),
                             out = job.output.tool_path_arg()](const Encoders& e) {
    ArgList args = plan(e, in, out);
    return pictures == Pictures::SoundOnly ? sound_only_args(std::move(args)) : args;
  };
  written = {};
  return run_ffmpeg_with_fallbacks(job.env.tools, build, job.source.path, job.cancel, progress, &written,
                                   job.output.handed_fd());
}

// Whether what a run took for its video may have been a cover picture. ffmpeg's choice of video
// stream takes a cover only when the file has no other video, and a cover then makes one frame,
// or none when the container refuses it (an MP4 keeps a cover only as a JPEG or PNG picture, not
// as the H.264 it was made into). More frames than one came from the video itself.
bool may_be_cover(const std::expected<void, EngineError>& ran, const FfmpegTally& written) {
  return ran ? written.frames == 1 : ran.error().kind == EngineError::Kind::Failed;
}

// A video job's run. When it may have taken a cover picture for the video and the source's
// streams show no other video, the job runs again without video, as it runs on the same sound
// without a cover, and the later runs of the job (a second pass) keep to that. A run that took
// the video itself costs nothing more.
template <class Plan>
[[nodiscard]] std::expected<void, EngineError> run_video_plan(const EngineJob& job, const ProgressFn& progress,
                                                              FfmpegTally& written, Pictures& pictures, Plan plan) {
  if (pictures == Pictures::AsPlanned) {
    auto ran = run_plan(job, progress, written, pictures, plan);
    if (!may_be_cover(ran, written)) return ran;
    const auto kinds = KOV_TRY(probe_stream_kinds(job.env.tools, ffmpeg_path_arg(job.source.path), -1, job.cancel));
    if (kinds.video || !kinds.cover) return ran;
    pictures = Pictures::SoundOnly;
  }
  return run_plan(job, progress, written, pictures, std::move(plan));
}

// A finished job's output checked for what it needs before the entry publishes it; a failed one
// explained when the source lacks what the output needs.
[[nodiscard]] EngineResult checked(const EngineJob& job, Format output_format, MediaNeed need, EngineResult ran,
                                   const FfmpegTally& written) {
  return checked_media_result(job.env.tools, job.source.path, job.source.format, job.output, output_format, need,
                              std::move(ran), job.cancel, written);
}

// The whole of a one-run media job: the plan run over the job, its output checked as `output_format`
// needing `need`. An output of video frames other than a GIF (which has nothing but frames) is
// made without video when the source's only pictures are covers.
template <class Plan>
[[nodiscard]] EngineResult run_checked(const EngineJob& job, Format output_format, MediaNeed need, Plan plan) {
  FfmpegTally written;
  Pictures pictures = Pictures::AsPlanned;
  EngineResult ran = need == MediaNeed::Video && output_format != Format::Gif
                         ? run_video_plan(job, job.progress, written, pictures, std::move(plan))
                         : run_plan(job, job.progress, written, pictures, std::move(plan));
  return checked(job, output_format, need, std::move(ran), written);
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

// The streams ffmpeg picks are copied as they are. A cover picture is dropped: ffmpeg's choice
// passes over it beside a film, and a video file's only pictures being covers, it is copied
// without video, as its sound. (An audio file's artwork stays: the audio muxers keep it as such.)
[[nodiscard]] EngineResult remove_media_metadata(const EngineJob& job) {
  const Format source = job.source.format;
  return run_checked(job, source, media_need(source),
                     [source](const Encoders&, std::string_view in, std::string_view out) {
                       return ffmpeg_strip_metadata_args(in, out, source);
                     });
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
  Pictures pictures = Pictures::AsPlanned;
  SharePlan plan = share_plan(budget, info.duration_s, info.has_audio);
  for (int pass = 0; pass < 2; ++pass) {
    const ProgressFn scaled = [&progress, pass](double fraction) {
      if (progress) progress(scale_two_pass_progress(pass, fraction));
    };
    if (auto run = run_video_plan(job, scaled, written, pictures,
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
