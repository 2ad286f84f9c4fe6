#include "actions/media_actions.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "runners/ffmpeg_path_arg.hpp"
#include "kov/core/saturate.hpp"
#include "runners/ffmpeg_runner.hpp"
#include "runners/media_probe.hpp"

namespace kov {

namespace {

constexpr std::uint32_t kVideoKbpsFloor = 100;

// Runs one plan over the job's input with the runner's fallbacks; the input names the file in an
// Unreadable error.
template <class Plan>
std::expected<void, EngineError> run_plan(const ToolDirs& tools, const std::filesystem::path& input, Plan plan,
                                          const CancelFlag& cancel, const ProgressFn& progress) {
  return run_ffmpeg_with_fallbacks(tools, ArgsBuilder(std::move(plan)), input, cancel, progress);
}

}  // namespace

std::expected<void, EngineError> media_action(const ToolDirs& tools, const std::filesystem::path& input, Format source,
                                              const Action& action, const std::filesystem::path& output,
                                              const CancelFlag& cancel, const ProgressFn& progress) {
  const std::string in = ffmpeg_path_arg(input);
  const std::string out = ffmpeg_path_arg(output);
  if (const auto* convert = std::get_if<act::Convert>(&action)) {
    return run_plan(tools, input, [in, out, target = convert->target](const Encoders& e) {
      return ffmpeg_convert_args(in, out, target, e);
    }, cancel, progress);
  }
  if (is_action<act::Compress>(action)) {
    return run_plan(tools, input, [in, out, source](const Encoders& e) {
      return ffmpeg_compress_args(in, out, source, e);
    }, cancel, progress);
  }
  if (is_action<act::RemoveMetadata>(action)) {
    return run_plan(tools, input, [in, out, source](const Encoders&) {
      return ffmpeg_strip_metadata_args(in, out, source);
    }, cancel, progress);
  }
  return std::unexpected(unsupported_error(action, input));
}

CropRect even_crop_rect(const CropRect& rect) {
  constexpr std::uint32_t even = ~std::uint32_t{1};
  return CropRect{.x = rect.x & even,
                  .y = rect.y & even,
                  .width = std::max<std::uint32_t>(rect.width & even, 2),
                  .height = std::max<std::uint32_t>(rect.height & even, 2)};
}

std::expected<void, EngineError> crop_video(const ToolDirs& tools, const std::filesystem::path& input, Format format,
                                            const CropRect& rect, const std::filesystem::path& output,
                                            const CancelFlag& cancel, const ProgressFn& progress) {
  const CropRect even = even_crop_rect(rect);
  return run_plan(tools, input, [in = ffmpeg_path_arg(input), out = ffmpeg_path_arg(output), even, format](
                                    const Encoders& e) { return ffmpeg_convert_cropped_args(in, out, even, format, e); },
                  cancel, progress);
}

double scale_two_pass_progress(int pass, double fraction) {
  return pass == 0 ? fraction * 0.9 : 0.9 + fraction * 0.1;
}

std::uint32_t second_pass_video_kbps(std::uint32_t video_kbps, std::uint64_t budget, std::uint64_t size) {
  const double scaled =
      static_cast<double>(video_kbps) * ((static_cast<double>(budget) / static_cast<double>(size)) * 0.95);
  return std::max(saturating_cast<std::uint32_t>(scaled), kVideoKbpsFloor);
}

std::expected<void, EngineError> compress_media_for_sharing(const ToolDirs& tools, const std::filesystem::path& input,
                                                            Format source, std::uint64_t budget,
                                                            const std::filesystem::path& output,
                                                            const CancelFlag& cancel, const ProgressFn& progress) {
  const auto info = probe_media(tools, input, cancel);
  if (!info) return std::unexpected(info.error());
  const std::string in = ffmpeg_path_arg(input);
  const std::string out = ffmpeg_path_arg(output);

  if (format_kind(source) == FormatKind::Audio) {
    const std::uint32_t kbps = audio_share_kbps(budget, info->duration_s);
    return run_plan(tools, input, [in, out, kbps, source](const Encoders&) {
      return ffmpeg_share_audio_args(in, out, kbps, source);
    }, cancel, progress);
  }

  SharePlan plan = share_plan(budget, info->duration_s, info->has_audio);
  for (int pass = 0; pass < 2; ++pass) {
    const ProgressFn scaled = [&progress, pass](double fraction) {
      if (progress) progress(scale_two_pass_progress(pass, fraction));
    };
    if (auto run = run_plan(tools, input, [in, out, plan](const Encoders&) {
          return ffmpeg_share_video_args(in, out, plan);
        }, cancel, scaled); !run) {
      return run;
    }
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(output, ec);
    // An unreadable size cannot be improved on; the caller decides what to keep.
    if (ec || size <= budget || plan.video_kbps <= kVideoKbpsFloor) break;
    plan.video_kbps = second_pass_video_kbps(plan.video_kbps, budget, size);
  }
  return {};
}

}  // namespace kov
