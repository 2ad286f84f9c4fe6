#include "actions/image_actions.hpp"

#include <fmt/format.h>

#include "runners/ffmpeg_path_arg.hpp"
#include "kov/core/ffmpeg_plan.hpp"
#include "runners/ffmpeg_runner.hpp"
#include "actions/image_decode.hpp"
#include "actions/image_encode.hpp"
#include "kov/engines/job_support.hpp"
#include "runners/vips_header.hpp"
#include "runners/vips_tool.hpp"
#include "kov/core/try.hpp"

namespace kov {
namespace {

constexpr std::uint32_t kConvertImageQuality = 90;
constexpr std::uint32_t kCompressImageQuality = 70;
constexpr std::uint32_t kCropImageQuality = 92;

std::expected<void, EngineError> compress(const VipsTool& tool, const std::filesystem::path& input,
                                          const std::filesystem::path& decoded, Format source_format,
                                          const std::filesystem::path& output, const std::filesystem::path& work) {
  const Format format = (source_format == Format::Jpg || source_format == Format::Png || source_format == Format::Webp)
                            ? source_format
                            : pick_jpg_or_png(tool.tools, input);
  if (format == Format::Png) {
    return run_vips(tool, {"pngsave", path_to_string(decoded), path_to_string(output), "--palette", "--Q", "80",
                           "--effort", "7", "--compression", "9"});
  }
  return encode_image(tool, decoded, format, kCompressImageQuality, Metadata::Keep, output, work);
}

}  // namespace

EngineResult convert_image(const EngineJob& job) {
  const auto decoded_source = KOV_TRY(decode_source(job.env.tools, job.source.path, job.cancel));
  const auto& [tool, work, decoded] = decoded_source;
  return encode_image(tool, decoded, std::get<act::Convert>(job.action).target, kConvertImageQuality, Metadata::Keep, job.output,
                      work.path());
}

EngineResult compress_image(const EngineJob& job) {
  const auto decoded_source = KOV_TRY(decode_source(job.env.tools, job.source.path, job.cancel));
  const auto& [tool, work, decoded] = decoded_source;
  return compress(tool, job.source.path, decoded, job.source.format, job.output, work.path());
}

EngineResult remove_image_metadata(const EngineJob& job) {
  const auto decoded_source = KOV_TRY(decode_source(job.env.tools, job.source.path, job.cancel));
  const auto& [tool, work, decoded] = decoded_source;
  return encode_image(tool, decoded, job.source.format, kConvertImageQuality, Metadata::Drop, job.output, work.path());
}

EngineResult crop_image(const EngineJob& job) {
  const ToolDirs& tools = job.env.tools;
  const std::filesystem::path& input = job.source.path;
  const Format source_format = job.source.format;
  const CropRect& rect = *std::get<act::Crop>(job.action).rect;
  if (source_format == Format::Gif) {
    // Every frame of an animation is kept; vips would keep only the first.
    return run_ffmpeg_plain(tools, ffmpeg_gif_crop_args(ffmpeg_path_arg(input), ffmpeg_path_arg(job.output), rect),
                            job.cancel);
  }
  const auto decoded_source = KOV_TRY(decode_source(tools, input, job.cancel));
  const auto& [tool, work, decoded] = decoded_source;

  const std::filesystem::path cropped = work.path() / "cropped.v";
  if (auto run = run_vips(tool, {"crop", path_to_string(decoded), path_to_string(cropped), fmt::format("{}", rect.x),
                                  fmt::format("{}", rect.y), fmt::format("{}", rect.width),
                                  fmt::format("{}", rect.height)});
      !run) {
    return run;
  }
  const Format target = source_format == Format::Heic ? Format::Jpg : source_format;
  return encode_image(tool, cropped, target, kCropImageQuality, Metadata::Keep, job.output, work.path());
}

std::expected<void, EngineError> make_thumbnail(const ToolDirs& tools, const std::filesystem::path& input,
                                                std::uint32_t size, const std::filesystem::path& output,
                                                const CancelFlag& cancel) {
  const auto vips = find_tool(tools, "vips");
  if (!vips) return std::unexpected(EngineError::not_found("libvips"));
  const auto run = run_tool_checked(*vips,
                                    {"thumbnail", path_to_string(input), path_to_string(output) + "[compression=1]",
                                     fmt::format("{}", size), "--size", "down"},
                                    cancel);
  if (!run) return std::unexpected(unreadable_error(input));
  return {};
}

std::expected<PixelSize, EngineError> image_info(const ToolDirs& tools, const std::filesystem::path& path,
                                                 const CancelFlag& cancel) {
  if (!find_tool(tools, "vips")) return std::unexpected(EngineError::not_found("libvips"));
  const auto width = vipsheader_u32(tools, cancel, path, "width");
  const auto height = vipsheader_u32(tools, cancel, path, "height");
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

}  // namespace kov
