/*
 * Implements the convert, compress and crop image engines and the editor's helpers (thumbnail,
 * upright size), plus the choice of format that compressing and sharing write. Convert and
 * compress only choose a format, a quality and palette or frame options, and hand them to
 * write_image. Crop has three routes. A GIF is cropped by ffmpeg so that every frame survives.
 * Where the target is saved by vips, a single vips crop is tried straight from the source.
 * Otherwise the source is decoded upright into a work folder, cropped there and encoded. The
 * format helpers form a chain: compressed_image_format falls back on shared_image_format, which
 * falls back on pick_jpg_or_png. Helpers called without a cancel flag build a local one that
 * nothing here sets.
 */
#include "actions/image_actions.hpp"

#include <fmt/format.h>

#include "actions/image_decode.hpp"
#include "actions/image_encode.hpp"
#include "actions/image_write.hpp"
#include "actions/media_result_check.hpp"
#include "kov/core/crop_geometry.hpp"
#include "kov/core/ffmpeg_plan.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/work_dir.hpp"
#include "runners/ffmpeg_path_arg.hpp"
#include "runners/ffmpeg_runner.hpp"
#include "runners/vips_header.hpp"
#include "runners/vips_tool.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// Quality handed to the writers for each engine: Convert 90, Compress 70 and Crop 92. Crop's value
// is used both by the one-pass crop and by the stepwise encode.
constexpr std::uint32_t kConvertImageQuality = 90;
constexpr std::uint32_t kCompressImageQuality = 70;
constexpr std::uint32_t kCropImageQuality = 92;

// The rectangle clamped to the picture's upright size, so that a rectangle reaching past an edge
// crops what lies inside; unchanged when the size cannot be read (the crop then fails in its own
// words).
CropRect inside_picture(const ToolDirs& tools, const CancelFlag& cancel, const std::filesystem::path& picture,
                        const CropRect& rect) {
  const auto header = read_image_header(tools, cancel, picture);
  // The rectangle is in upright coordinates, so it is clamped against the upright size rather than
  // the stored one.
  const auto size = header ? header->upright_size() : std::nullopt;
  if (!size) return rect;
  return clamp_crop(rect, size->first, size->second);
}

// The crop from the source in one vips run: a JPEG is turned upright by its loader on the way, any
// other source only when it needs no turning (its loader cannot turn it). Done (true), or not done
// and worth trying in steps (false).
[[nodiscard]] std::expected<bool, EngineError> crop_in_one_pass(const VipsTool& tool, const EngineJob& job,
                                                                Format target, const CropRect& asked) {
  const std::filesystem::path& input = job.source.path;
  const bool jpeg = job.source.format == Format::Jpg;
  const auto header = read_image_header(tool.tools, tool.cancel, input);
  // Only the JPEG loader can autorotate, so a turned non-JPEG, or a header that cannot be read,
  // sends the crop to the stepwise path.
  if (!header || (!jpeg && header->turned())) return false;
  const auto size = header->upright_size();
  if (!size) return false;
  // Both allowed cases give upright pixels: a JPEG through autorotate, and any other source
  // because it needs no turning. So clamping to the upright size matches what vips crops.
  const CropRect rect = clamp_crop(asked, size->first, size->second);
  // A target with no saver is an error returned to the caller, not a reason to try the stepwise
  // path.
  const VipsSaver saver = KOV_TRY(image_saver(ImageWriting{target, kCropImageQuality, Metadata::Keep}));
  // vips crop takes the left, top, width and height after the input; the saver sends the result
  // straight into the job's output.
  const auto run = KOV_TRY(run_vips_saving(tool, {"crop", jpeg ? source_arg(input, "autorotate") : source_arg(input)},
                                           saver, Metadata::Keep, job.output,
                                           {fmt::format("{}", rect.x), fmt::format("{}", rect.y),
                                            fmt::format("{}", rect.width), fmt::format("{}", rect.height)}));
  // one_pass_done turns the run's outcome into done (true) or worth trying in steps (false).
  return one_pass_done(run);
}

}  // namespace

[[nodiscard]] EngineResult convert_image(const EngineJob& job) {
  // std::get relies on the table routing only Convert actions here; any other alternative would
  // throw.
  const Format target = std::get<act::Convert>(job.action).target;
  return write_image(job, ImageWriting{target, kConvertImageQuality, Metadata::Keep});
}

[[nodiscard]] EngineResult compress_image(const EngineJob& job) {
  const Format target = compressed_image_format(job.env.tools, job.source.path, job.source.format);
  // Palette output is asked for only for PNG and GIF targets. keep_frames_that_read keeps the
  // frames before the first damaged one of an animation.
  return write_image(job, ImageWriting{.target = target,
                                       .quality = kCompressImageQuality,
                                       .metadata = Metadata::Keep,
                                       .palette = target == Format::Png || target == Format::Gif,
                                       .keep_frames_that_read = true});
}

[[nodiscard]] EngineResult crop_image(const EngineJob& job) {
  const ToolDirs& tools = job.env.tools;
  const std::filesystem::path& input = job.source.path;
  const Format source_format = job.source.format;
  // The rectangle is dereferenced without a check, so this engine expects a Crop action whose rect
  // is present.
  const CropRect& asked = *std::get<act::Crop>(job.action).rect;
  if (source_format == Format::Gif) {
    // Every frame of an animation is kept; vips would keep only the first.
    const CropRect rect = inside_picture(tools, job.cancel, input, asked);
    auto cropped =
        run_ffmpeg_plain(tools, ffmpeg_gif_crop_args(ffmpeg_path_arg(input), job.output.tool_path_arg(), rect),
                         job.cancel, job.output.handed_fd());
    // The GIF output is checked against what a GIF needs before the result counts; cancelled or
    // failed ffmpeg runs come back through the same call.
    return checked_media_result(tools, input, Format::Gif, job.output, Format::Gif, media_need(Format::Gif),
                                std::move(cropped), job.cancel);
  }
  // A HEIC source is cropped into JPG; every other source keeps its own format.
  const Format target = source_format == Format::Heic ? Format::Jpg : source_format;
  const VipsTool tool = KOV_TRY(find_vips(tools, job.cancel));
  // TIFF sources and JPEGs of ink have to be decoded through PNG, so they skip the one-pass
  // attempt. A false from crop_in_one_pass falls through to the steps below, while its errors
  // return at once.
  if (saved_by_vips(target) && !decodes_through_png(input, source_format)) {
    if (KOV_TRY(crop_in_one_pass(tool, job, target, asked))) return {};
  }
  const WorkDir work = KOV_TRY(make_work_dir(job.env.scratch_root));
  const auto decoded = KOV_TRY(decode_image(tool, input, source_format, work.path()));
  // The decoded file has already been turned upright by autorot, so it is clamped in the same
  // coordinates the user drew in.
  const CropRect rect = inside_picture(tools, job.cancel, decoded, asked);

  // The intermediate crop stays in vips's own format; only encode_image writes the target format.
  const std::filesystem::path cropped = work.path() / "cropped.v";
  KOV_TRY(run_vips(tool, {"crop", path_to_string(decoded), path_to_string(cropped), fmt::format("{}", rect.x),
                          fmt::format("{}", rect.y), fmt::format("{}", rect.width), fmt::format("{}", rect.height)}));
  return encode_image(tool, cropped, target, kCropImageQuality, Metadata::Keep, job.output, work.path());
}

[[nodiscard]] std::expected<void, EngineError> make_thumbnail(const ToolDirs& tools, const std::filesystem::path& input,
                                                              std::uint32_t size, const std::filesystem::path& output,
                                                              const CancelFlag& cancel) {
  const auto vips = find_tool(tools, "vips");
  if (!vips) return std::unexpected(EngineError::not_found("libvips"));
  const VipsTool tool{*vips, tools, cancel};
  // "--size down" only shrinks, so an image already smaller than size keeps its pixels.
  // "[compression=1]" is a save option on the output.
  const auto run = run_vips(tool, {"thumbnail", path_to_string(input), path_to_string(output) + "[compression=1]",
                                   fmt::format("{}", size), "--size", "down"});
  // Any failure other than a cancel is reported as an unreadable input, since the same vips run
  // just works for a readable file.
  if (!run) return std::unexpected(run.error().is_cancelled() ? run.error() : unreadable_error(input));
  return {};
}

[[nodiscard]] std::expected<PixelSize, EngineError> image_info(const ToolDirs& tools, const std::filesystem::path& path,
                                                               const CancelFlag& cancel) {
  // Checked first, so that a missing vips is reported as not found rather than as an unreadable
  // file.
  if (!find_tool(tools, "vips")) return std::unexpected(EngineError::not_found("libvips"));
  const auto header = read_image_header(tools, cancel, path);
  // vipsheader stopped by a cancel reads as a missing header; the flag tells the two apart.
  if (cancel.is_set()) return std::unexpected(EngineError::cancelled());
  // The upright size is what the editor shows, so a photo stored sideways reports its width and
  // height as displayed.
  const auto size = header ? header->upright_size() : std::nullopt;
  if (!size) return std::unexpected(unreadable_error(path));
  return PixelSize{size->first, size->second};
}

bool is_animated_gif(const ToolDirs& tools, const std::filesystem::path& path, Format format) {
  if (format != Format::Gif) return false;
  const CancelFlag never;
  // An unreadable header, or a missing "n-pages", counts as a single frame.
  const auto pages = vipsheader_u32(tools, never, path, "n-pages");
  return pages && *pages > 1;
}

Format compressed_image_format(const ToolDirs& tools, const std::filesystem::path& input, Format source_format) {
  // These three formats are compressed in their own format; only other sources need a choice.
  if (source_format == Format::Jpg || source_format == Format::Png || source_format == Format::Webp) {
    return source_format;
  }
  return shared_image_format(tools, input, source_format);
}

Format shared_image_format(const ToolDirs& tools, const std::filesystem::path& input, Format source_format) {
  if (is_animated_gif(tools, input, source_format)) return Format::Gif;
  // A still GIF, like any other source, is written as JPG or as PNG.
  return pick_jpg_or_png(tools, input);
}

Format pick_jpg_or_png(const ToolDirs& tools, const std::filesystem::path& path) {
  // Without vips the alpha band cannot be read, so JPG is chosen without looking at the file.
  if (!find_tool(tools, "vips")) return Format::Jpg;
  const CancelFlag never;
  return has_alpha_band(tools, never, path) ? Format::Png : Format::Jpg;
}

}  // namespace kov::engines
