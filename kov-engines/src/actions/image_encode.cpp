/*
 * Every target but AVIF, BMP and PDF goes straight to vips_save, with JPG flattened by its own
 * saver. The other three write intermediates into the caller's work folder. AVIF and BMP write a
 * PNG for ffmpeg to read. PDF writes a flattened RGB JPEG that jpeg_to_pdf wraps into a page,
 * which is written out whole.
 */
#include "actions/image_encode.hpp"

#include "codecs/pdf_writer.hpp"
#include "kov/core/ffmpeg_plan.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/whole_file.hpp"
#include "runners/ffmpeg_path_arg.hpp"
#include "runners/ffmpeg_runner.hpp"
#include "runners/vips_header.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// Flattens onto white only when `info` reports an alpha band; otherwise the input path comes back
// unchanged and nothing is written. The output name is fixed, so a second call in the same work
// folder replaces the first flat.v.
[[nodiscard]] std::expected<std::filesystem::path, EngineError> flatten_with(const VipsTool& tool, const BandInfo& info,
                                                                             const std::filesystem::path& input,
                                                                             const std::filesystem::path& work) {
  if (!info.alpha) return input;
  std::filesystem::path out = work / "flat.v";
  KOV_TRY(run_vips(tool, {"flatten", path_to_string(input), path_to_string(out), "--background", "255 255 255"}));
  return out;
}

[[nodiscard]] std::expected<void, EngineError> encode_avif(const VipsTool& tool, const std::filesystem::path& input,
                                                           std::uint32_t quality, Metadata metadata,
                                                           const OutputTarget& output,
                                                           const std::filesystem::path& work) {
  // The direct vips save is tried first. When it fails and the fallback runs, its error is
  // dropped, so the job reports the fallback's result instead.
  const auto saved = vips_save(tool, input, Format::Avif, quality, metadata, output);
  if (saved) return {};
  // A stopped job does not go on to the fallback.
  if (saved.error().is_cancelled()) return saved;
  // ffmpeg reads a PNG written from the input, never the input itself.
  const std::filesystem::path src = work / "avif-src.png";
  KOV_TRY(vips_save(tool, input, Format::Png, quality, metadata, src));
  const std::string src_arg = ffmpeg_path_arg(src);
  const std::string out_arg = output.tool_path_arg();
  return run_ffmpeg_with_fallbacks(
      tool.tools,
      [&](const Encoders& encoders) { return ffmpeg_convert_args(src_arg, out_arg, Format::Avif, encoders); },
      std::nullopt, tool.cancel, [](double) {}, nullptr, output.handed_fd());
}

[[nodiscard]] std::expected<void, EngineError> encode_bmp(const VipsTool& tool, const std::filesystem::path& input,
                                                          std::uint32_t quality, Metadata metadata,
                                                          const OutputTarget& output,
                                                          const std::filesystem::path& work) {
  // Alpha is removed before the PNG is written, so ffmpeg's bmp encoder gets an opaque picture.
  const std::filesystem::path png = work / "flat.png";
  const auto flat = KOV_TRY(flatten_alpha(tool, input, work));
  KOV_TRY(vips_save(tool, flat, Format::Png, quality, metadata, png));
  // -update 1 makes ffmpeg's image2 muxer write one image to the exact output name rather than
  // treat it as a numbered pattern; -nostdin keeps it off standard input.
  return run_ffmpeg_plain(tool.tools,
                          {"-hide_banner", "-nostdin", "-y", "-i", ffmpeg_path_arg(png), "-c:v", "bmp", "-update", "1",
                           "-f", "image2", output.tool_path_arg()},
                          tool.cancel, output.handed_fd());
}

[[nodiscard]] std::expected<void, EngineError> encode_pdf(const VipsTool& tool, const std::filesystem::path& input,
                                                          std::uint32_t quality, const OutputTarget& output,
                                                          const std::filesystem::path& work) {
  // The band layout is read once and serves both the alpha test and the gray test below.
  const BandInfo info = band_info(tool.tools, tool.cancel, input);
  const auto flat = KOV_TRY(flatten_with(tool, info, input, work));

  // The page declares /DeviceRGB, and readers draw a one-component JPEG under it as blank.
  std::filesystem::path page_source = flat;
  // A gray image gets an sRGB copy, page-rgb.v, which is compressed in place of the flattened
  // image.
  if (bands_mean_gray(info.bands)) {
    page_source = work / "page-rgb.v";
    if (auto rgb = run_vips(tool, {"colourspace", path_to_string(flat), path_to_string(page_source), "srgb"}); !rgb) {
      return rgb;
    }
  }
  const std::filesystem::path jpg = work / "page.jpg";
  KOV_TRY(vips_save(tool, page_source, Format::Jpg, quality, Metadata::Drop, jpg));

  // Size comes from the flattened image rather than the RGB copy; colourspace keeps the
  // dimensions, so both agree. If either read fails, the job fails rather than writing a page of
  // unknown size.
  const auto width = vipsheader_u32(tool.tools, tool.cancel, flat, "width");
  const auto height = vipsheader_u32(tool.tools, tool.cancel, flat, "height");
  if (!width || !height) return std::unexpected(image_size_error());

  auto jpeg = KOV_TRY(read_whole_file(jpg));
  const std::string pdf = jpeg_to_pdf(std::move(jpeg), *width, *height);
  KOV_TRY(output.write_whole(pdf));
  return {};
}

}  // namespace

VipsSaver jpg_saver(std::uint32_t quality) {
  VipsSaver saver = *vips_saver(Format::Jpg, quality);
  flatten_onto_white(saver);
  return saver;
}

EngineError image_size_error() { return EngineError::failed("can't read image size"); }

[[nodiscard]] std::expected<std::filesystem::path, EngineError> flatten_alpha(const VipsTool& tool,
                                                                              const std::filesystem::path& input,
                                                                              const std::filesystem::path& work) {
  // Reads the band layout itself, so a caller that also needs it, such as encode_pdf, calls
  // flatten_with to avoid a second header read.
  return flatten_with(tool, band_info(tool.tools, tool.cancel, input), input, work);
}

[[nodiscard]] std::expected<void, EngineError> encode_image(const VipsTool& tool, const std::filesystem::path& input,
                                                            Format target, std::uint32_t quality, Metadata metadata,
                                                            const OutputTarget& output,
                                                            const std::filesystem::path& work) {
  // Only JPG, AVIF, BMP and PDF take their own routes. Every other target, including one vips
  // cannot save, is left to vips_save to accept or refuse.
  switch (target) {
    case Format::Jpg: return vips_save_with(tool, jpg_saver(quality), input, metadata, output);
    case Format::Avif: return encode_avif(tool, input, quality, metadata, output, work);
    case Format::Bmp: return encode_bmp(tool, input, quality, metadata, output, work);
    case Format::Pdf: return encode_pdf(tool, input, quality, output, work);
    default: return vips_save(tool, input, target, quality, metadata, output);
  }
}

}  // namespace kov::engines
