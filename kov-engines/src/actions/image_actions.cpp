#include "actions/image_actions.hpp"

#include <fmt/format.h>

#include "actions/image_decode.hpp"
#include "actions/image_encode.hpp"
#include "actions/media_result_check.hpp"
#include "kov/core/crop_geometry.hpp"
#include "kov/core/ffmpeg_plan.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/job_support.hpp"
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

// The source's frame count when the job keeps an animation, else none (the first frame only).
std::optional<std::uint32_t> kept_frames(const ToolDirs& tools, const std::filesystem::path& input, Format source,
                                         Format target, const CancelFlag& cancel) {
  if (!can_animate(source) || !can_animate(target)) return std::nullopt;
  const auto pages = vipsheader_u32(tools, cancel, input, "n-pages");
  if (pages && *pages > 1) return pages;
  return std::nullopt;
}

// Compress keeps jpg, png and webp; other sources become PNG when they have alpha, else JPG.
Format compressed_format(const ToolDirs& tools, const std::filesystem::path& input, Format source_format) {
  if (source_format == Format::Jpg || source_format == Format::Png || source_format == Format::Webp) {
    return source_format;
  }
  return pick_jpg_or_png(tools, input);
}

// What a job writes and how.
struct Writing {
  Format target;
  std::uint32_t quality;
  Metadata metadata;
  bool palette = false;  // Compress's palette PNG rather than the target's own saver
};

VipsSaver palette_png_saver() {
  return VipsSaver{"pngsave", ".png", {{"palette", ""}, {"Q", "80"}, {"effort", "7"}, {"compression", "9"}}};
}

// Targets that vips writes with its saver alone (BMP goes on to ffmpeg, PDF into our writer).
bool saved_by_vips(Format target) {
  switch (target) {
    case Format::Jpg:
    case Format::Png:
    case Format::Heic:
    case Format::Webp:
    case Format::Avif:
    case Format::Tiff:
    case Format::Gif: return true;
    default: return false;
  }
}

// The output from the source in one vips run, turned upright on the way: no intermediate, no
// other process. Done (true), or not done and worth trying in steps (false).
std::expected<bool, EngineError> write_in_one_pass(const VipsTool& tool, const std::filesystem::path& input,
                                                   Format format, const Writing& writing,
                                                   const std::filesystem::path& output) {
  VipsSaver saver = writing.palette ? palette_png_saver() : *vips_saver(writing.target, writing.quality);
  if (writing.target == Format::Jpg) flatten_onto_white(saver);
  const auto run = KOV_TRY(run_vips_saving(tool, upright_source_args(input, format), saver, writing.metadata, output));
  if (run.success) return true;
  // Steps would not write it either.
  if (run.write_failed) return std::unexpected(EngineError::failed(tool_failure_text(run.stderr_tail)));
  // Anything else (a source that cannot be read, a saver that refuses the picture, AVIF without
  // its encoder) is told apart by the steps, in their own words.
  return false;
}

// The first frame upright: in one pass where nothing has to happen between loading and saving,
// else decoded into the work folder first and encoded from there.
EngineResult write_first_frame(const EngineJob& job, const Writing& writing) {
  const VipsTool tool = KOV_TRY(find_vips(job.env.tools, job.cancel));
  const std::filesystem::path& input = job.source.path;
  if (saved_by_vips(writing.target) && !decodes_through_png(input, job.source.format)) {
    if (KOV_TRY(write_in_one_pass(tool, input, job.source.format, writing, job.output))) return {};
  }
  const WorkDir work = KOV_TRY(make_work_dir());
  const auto decoded = KOV_TRY(decode_image(tool, input, job.source.format, work.path()));
  if (writing.palette) return vips_save_with(tool, palette_png_saver(), decoded, Metadata::Keep, job.output);
  return encode_image(tool, decoded, writing.target, writing.quality, writing.metadata, job.output, work.path());
}

// Every frame of an animation, read from the source as the saver goes. Whatever keeps the source
// from being read whole, a failed run or a frame missing from the output, is the source's:
// Unreadable, as a failed decode is.
EngineResult write_every_frame(const EngineJob& job, const Writing& writing, std::uint32_t frames) {
  const VipsTool tool = KOV_TRY(find_vips(job.env.tools, job.cancel));
  const VipsSaver saver = KOV_TRY(vips_saver(writing.target, writing.quality));
  const std::vector<std::string> strip =
      writing.metadata == Metadata::Drop ? vips_strip_args(tool.vips) : std::vector<std::string>{};
  const auto run = KOV_TRY(run_vips_watched(
      tool, vips_saver_args(saver, every_frame_of(job.source.path), job.output, writing.metadata, strip)));
  if (!run.success) {
    if (run.write_failed) return std::unexpected(EngineError::failed(tool_failure_text(run.stderr_tail)));
    return std::unexpected(unreadable_error(job.source.path));
  }
  const auto written = vipsheader_u32(job.env.tools, job.cancel, job.output, "n-pages");
  if (is_cancelled(job.cancel)) return std::unexpected(EngineError::cancelled());
  if (written != frames) return std::unexpected(unreadable_error(job.source.path));
  return {};
}

EngineResult write_image(const EngineJob& job, const Writing& writing) {
  if (const auto frames = kept_frames(job.env.tools, job.source.path, job.source.format, writing.target, job.cancel)) {
    return write_every_frame(job, writing, *frames);
  }
  return write_first_frame(job, writing);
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

// The crop from the source in one vips run: a JPEG is turned upright by its loader on the way, any
// other source only when it needs no turning (its loader cannot turn it). Done (true), or not done
// and worth trying in steps (false), as for write_in_one_pass.
std::expected<bool, EngineError> crop_in_one_pass(const VipsTool& tool, const EngineJob& job, Format target,
                                                  const CropRect& asked) {
  const std::filesystem::path& input = job.source.path;
  const bool jpeg = job.source.format == Format::Jpg;
  const auto header = read_image_header(tool.tools, tool.cancel, input);
  if (!header || (!jpeg && header->turned())) return false;
  const auto size = header->upright_size();
  if (!size) return false;
  const CropRect rect = clamp_crop(asked, size->first, size->second);
  VipsSaver saver = *vips_saver(target, kCropImageQuality);
  if (target == Format::Jpg) flatten_onto_white(saver);
  const auto run = KOV_TRY(run_vips_saving(tool, {"crop", jpeg ? source_arg(input, "autorotate") : source_arg(input)},
                                           saver, Metadata::Keep, job.output,
                                           {fmt::format("{}", rect.x), fmt::format("{}", rect.y),
                                            fmt::format("{}", rect.width), fmt::format("{}", rect.height)}));
  if (run.success) return true;
  if (run.write_failed) return std::unexpected(EngineError::failed(tool_failure_text(run.stderr_tail)));
  return false;
}

}  // namespace

EngineResult convert_image(const EngineJob& job) {
  const Format target = std::get<act::Convert>(job.action).target;
  return write_image(job, Writing{target, kConvertImageQuality, Metadata::Keep});
}

EngineResult compress_image(const EngineJob& job) {
  const Format target = compressed_format(job.env.tools, job.source.path, job.source.format);
  return write_image(job, Writing{target, kCompressImageQuality, Metadata::Keep, target == Format::Png});
}

EngineResult remove_image_metadata(const EngineJob& job) {
  return write_image(job, Writing{job.source.format, kConvertImageQuality, Metadata::Drop});
}

EngineResult crop_image(const EngineJob& job) {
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
  const Format target = source_format == Format::Heic ? Format::Jpg : source_format;
  const VipsTool tool = KOV_TRY(find_vips(tools, job.cancel));
  if (saved_by_vips(target) && !decodes_through_png(input, source_format)) {
    if (KOV_TRY(crop_in_one_pass(tool, job, target, asked))) return {};
  }
  const WorkDir work = KOV_TRY(make_work_dir());
  const auto decoded = KOV_TRY(decode_image(tool, input, source_format, work.path()));
  const CropRect rect = inside_picture(tools, job.cancel, decoded, asked);

  const std::filesystem::path cropped = work.path() / "cropped.v";
  KOV_TRY(run_vips(tool, {"crop", path_to_string(decoded), path_to_string(cropped), fmt::format("{}", rect.x),
                          fmt::format("{}", rect.y), fmt::format("{}", rect.width), fmt::format("{}", rect.height)}));
  return encode_image(tool, cropped, target, kCropImageQuality, Metadata::Keep, job.output, work.path());
}

std::expected<void, EngineError> make_thumbnail(const ToolDirs& tools, const std::filesystem::path& input,
                                                std::uint32_t size, const std::filesystem::path& output,
                                                const CancelFlag& cancel) {
  const auto vips = find_tool(tools, "vips");
  if (!vips) return std::unexpected(EngineError::not_found("libvips"));
  const VipsTool tool{*vips, tools, cancel};
  const auto run = run_vips(tool, {"thumbnail", path_to_string(input), path_to_string(output) + "[compression=1]",
                                   fmt::format("{}", size), "--size", "down"});
  if (!run) return std::unexpected(run.error().is_cancelled() ? run.error() : unreadable_error(input));
  return {};
}

std::expected<PixelSize, EngineError> image_info(const ToolDirs& tools, const std::filesystem::path& path,
                                                 const CancelFlag& cancel) {
  if (!find_tool(tools, "vips")) return std::unexpected(EngineError::not_found("libvips"));
  const auto header = read_image_header(tools, cancel, path);
  // vipsheader stopped by a cancel reads as a missing header; the flag tells the two apart.
  if (is_cancelled(cancel)) return std::unexpected(EngineError::cancelled());
  const auto size = header ? header->upright_size() : std::nullopt;
  if (!size) return std::unexpected(unreadable_error(path));
  return PixelSize{size->first, size->second};
}

Format pick_jpg_or_png(const ToolDirs& tools, const std::filesystem::path& path) {
  if (!find_tool(tools, "vips")) return Format::Jpg;
  const CancelFlag never;
  return has_alpha_band(tools, never, path) ? Format::Png : Format::Jpg;
}

}  // namespace kov::engines
