#include "actions/image_actions.hpp"

#include <fmt/format.h>

#include "actions/image_decode.hpp"
#include "actions/image_encode.hpp"
#include "actions/media_result_check.hpp"
#include "kov/core/crop_geometry.hpp"
#include "kov/core/ffmpeg_plan.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/tool_run.hpp"
#include "runners/ffmpeg_path_arg.hpp"
#include "runners/ffmpeg_runner.hpp"
#include "runners/vips_header.hpp"
#include "runners/vips_tool.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

constexpr std::uint32_t kConvertImageQuality = 90;
constexpr std::uint32_t kCompressImageQuality = 70;
constexpr std::uint32_t kCropImageQuality = 92;

// GIF and WebP hold animations; an animated source keeps every frame when its target can hold
// them too, and gives its first frame to any other target.
bool can_animate(Format format) { return format == Format::Gif || format == Format::Webp; }

Frames frames_for(const ToolDirs& tools, const std::filesystem::path& input, Format source, Format target,
                  const CancelFlag& cancel) {
  if (!can_animate(source) || !can_animate(target)) return Frames::First;
  const auto pages = vipsheader_u32(tools, cancel, input, "n-pages");
  return pages && *pages > 1 ? Frames::All : Frames::First;
}

// Compress keeps jpg, png and webp; other sources become PNG when they have alpha, else JPG.
Format compressed_format(const ToolDirs& tools, const std::filesystem::path& input, Format source_format) {
  if (source_format == Format::Jpg || source_format == Format::Png || source_format == Format::Webp) {
    return source_format;
  }
  return pick_jpg_or_png(tools, input);
}

[[nodiscard]] std::expected<void, EngineError> compress(const VipsTool& tool, const std::filesystem::path& decoded,
                                                        Format format, const std::filesystem::path& output,
                                                        const std::filesystem::path& work) {
  if (format == Format::Png) {
    return run_vips(tool, {"pngsave", path_to_string(decoded), path_to_string(output), "--palette", "--Q", "80",
                           "--effort", "7", "--compression", "9"});
  }
  return encode_image(tool, decoded, format, kCompressImageQuality, Metadata::Keep, output, work);
}

// The rectangle clamped to the picture's upright size, so that a rectangle reaching past an edge
// crops what lies inside; unchanged when the size cannot be read (the crop then fails in its own
// words).
CropRect inside_picture(const ToolDirs& tools, const CancelFlag& cancel, const std::filesystem::path& picture,
                        const CropRect& rect) {
  const auto width = vipsheader_u32(tools, cancel, picture, "width");
  const auto height = vipsheader_u32(tools, cancel, picture, "height");
  if (!width || !height) return rect;
  return clamp_crop(rect, *width, *height);
}

}  // namespace

[[nodiscard]] EngineResult convert_image(const EngineJob& job) {
  const Format target = std::get<act::Convert>(job.action).target;
  const Frames frames = frames_for(job.env.tools, job.source.path, job.source.format, target, job.cancel);
  const auto decoded_source = KOV_TRY(decode_source(job.env.tools, job.source.path, job.cancel, frames));
  const auto& [tool, work, decoded] = decoded_source;
  return encode_image(tool, decoded, target, kConvertImageQuality, Metadata::Keep, job.output, work.path());
}

[[nodiscard]] EngineResult compress_image(const EngineJob& job) {
  const Format target = compressed_format(job.env.tools, job.source.path, job.source.format);
  const Frames frames = frames_for(job.env.tools, job.source.path, job.source.format, target, job.cancel);
  const auto decoded_source = KOV_TRY(decode_source(job.env.tools, job.source.path, job.cancel, frames));
  const auto& [tool, work, decoded] = decoded_source;
  return compress(tool, decoded, target, job.output, work.path());
}

[[nodiscard]] EngineResult remove_image_metadata(const EngineJob& job) {
  const Format format = job.source.format;
  const Frames frames = frames_for(job.env.tools, job.source.path, format, format, job.cancel);
  const auto decoded_source = KOV_TRY(decode_source(job.env.tools, job.source.path, job.cancel, frames));
  const auto& [tool, work, decoded] = decoded_source;
  return encode_image(tool, decoded, format, kConvertImageQuality, Metadata::Drop, job.output, work.path());
}

[[nodiscard]] EngineResult crop_image(const EngineJob& job) {
  const ToolDirs& tools = job.env.tools;
  const std::filesystem::path& input = job.source.path;
  const Format source_format = job.source.format;
  const CropRect& asked = *std::get<act::Crop>(job.action).rect;
  if (source_format == Format::Gif) {
    // Every frame of an animation is kept; vips would keep only the first.
    const CropRect rect = inside_picture(tools, job.cancel, input, asked);
    auto cropped = run_ffmpeg_plain(
        tools, ffmpeg_gif_crop_args(ffmpeg_path_arg(input), ffmpeg_path_arg(job.output), rect), job.cancel);
    return checked_media_result(tools, input, Format::Gif, job.output, Format::Gif, std::move(cropped), job.cancel);
  }
  const auto decoded_source = KOV_TRY(decode_source(tools, input, job.cancel));
  const auto& [tool, work, decoded] = decoded_source;
  const CropRect rect = inside_picture(tools, job.cancel, decoded, asked);

  const std::filesystem::path cropped = work.path() / "cropped.v";
  if (auto run =
          run_vips(tool, {"crop", path_to_string(decoded), path_to_string(cropped), fmt::format("{}", rect.x),
                          fmt::format("{}", rect.y), fmt::format("{}", rect.width), fmt::format("{}", rect.height)});
      !run) {
    return run;
  }
  const Format target = source_format == Format::Heic ? Format::Jpg : source_format;
  return encode_image(tool, cropped, target, kCropImageQuality, Metadata::Keep, job.output, work.path());
}

[[nodiscard]] std::expected<void, EngineError> make_thumbnail(const ToolDirs& tools, const std::filesystem::path& input,
                                                              std::uint32_t size, const std::filesystem::path& output,
                                                              const CancelFlag& cancel) {
  const auto vips = find_tool(tools, "vips");
  if (!vips) return std::unexpected(EngineError::not_found("libvips"));
  const auto run =
      require_success(run_tool({.program = *vips,
                                .args = {"thumbnail", path_to_string(input), path_to_string(output) + "[compression=1]",
                                         fmt::format("{}", size), "--size", "down"},
                                .cancel = cancel}));
  if (!run) return std::unexpected(run.error().is_cancelled() ? run.error() : unreadable_error(input));
  return {};
}

[[nodiscard]] std::expected<PixelSize, EngineError> image_info(const ToolDirs& tools, const std::filesystem::path& path,
                                                               const CancelFlag& cancel) {
  if (!find_tool(tools, "vips")) return std::unexpected(EngineError::not_found("libvips"));
  const auto width = vipsheader_u32(tools, cancel, path, "width");
  const auto height = vipsheader_u32(tools, cancel, path, "height");
  // vipsheader stopped by a cancel reads as a missing field; the flag tells the two apart.
  if (cancel.is_set()) return std::unexpected(EngineError::cancelled());
  if (!width || !height) return std::unexpected(unreadable_error(path));
  const auto orientation = vipsheader_u32(tools, cancel, path, "orientation");
  // Orientations 5 to 8 turn the picture by a quarter.
  if (orientation && *orientation >= 5 && *orientation <= 8) return PixelSize{*height, *width};
  return PixelSize{*width, *height};
}

Format pick_jpg_or_png(const ToolDirs& tools, const std::filesystem::path& path) {
  if (!find_tool(tools, "vips")) return Format::Jpg;
  const CancelFlag never;
  return has_alpha_band(tools, never, path) ? Format::Png : Format::Jpg;
}

}  // namespace kov::engines
