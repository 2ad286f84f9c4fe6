#include "actions/image_decode.hpp"

#include <fstream>
#include <string>

#include "actions/image_orientation.hpp"
#include "codecs/jpeg_codec.hpp"
#include "kov/core/try.hpp"
#include "runners/vips_native_file.hpp"

namespace kov::engines {

using namespace kov::core;

namespace {

// Enough of a JPEG for its frame header behind the usual EXIF, ICC and XMP blocks.
constexpr std::streamsize kJpegHeadBytes = 256 * 1024;

std::string file_head(const std::filesystem::path& path, std::streamsize limit) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(limit), '\0');
  in.read(bytes.data(), limit);
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

bool jpeg_of_ink(const std::filesystem::path& input) {
  if (const auto ink = jpeg_holds_ink(file_head(input, kJpegHeadBytes))) return *ink;
  // Headers larger than the head: read on to the end. A file that is no JPEG at all fails later,
  // in its own words.
  std::error_code ec;
  const auto size = std::filesystem::file_size(input, ec);
  if (ec || size <= static_cast<std::uintmax_t>(kJpegHeadBytes)) return false;
  return jpeg_holds_ink(file_head(input, static_cast<std::streamsize>(size))).value_or(false);
}

}  // namespace

bool decodes_through_png(const std::filesystem::path& input, Format format) {
  return format == Format::Tiff || (format == Format::Jpg && jpeg_of_ink(input));
}

std::string source_arg(const std::filesystem::path& input, std::string_view load_options) {
  // Loaders fill a cut-off JPEG, PNG or GIF with gray and call it a success; a truncated source
  // must fail instead of becoming a damaged output.
  std::string arg = path_to_string(input) + "[";
  if (!load_options.empty()) arg += std::string(load_options) + ",";
  return arg + "fail_on=truncated]";
}

std::optional<std::string> streamed_source_arg(const std::filesystem::path& input, Format format) {
  if (format == Format::Jpg) return source_arg(input, "autorotate");
  if (!may_carry_orientation(input, format)) return source_arg(input);
  return std::nullopt;
}

[[nodiscard]] std::expected<std::filesystem::path, EngineError> decode_image(const VipsTool& tool,
                                                                             const std::filesystem::path& input,
                                                                             Format format,
                                                                             const std::filesystem::path& work) {
  const bool through_png = decodes_through_png(input, format);
  std::filesystem::path out = work / (through_png ? "decoded.png" : "decoded.v");
  const auto run =
      run_vips(tool, {"autorot", source_arg(input), path_to_string(out) + (through_png ? "[compression=0]" : "")});
  if (!run) {
    // A stopped job is not the source's fault.
    if (run.error().is_cancelled()) return std::unexpected(run.error());
    return std::unexpected(unreadable_error(input));
  }
  if (!through_png) KOV_TRY(mark_vips_file_upright(out));
  return out;
}

std::filesystem::path every_frame_of(const std::filesystem::path& input) {
  return std::filesystem::path(path_to_string(input) + "[n=-1,fail_on=truncated]");
}

[[nodiscard]] std::expected<VipsTool, EngineError> find_vips(const ToolDirs& tools, const CancelFlag& cancel) {
  auto vips = find_tool(tools, "vips");
  if (!vips) return std::unexpected(EngineError::not_found("libvips"));
  return VipsTool{std::move(*vips), tools, cancel};
}

[[nodiscard]] std::expected<DecodedSource, EngineError> decode_source(const EngineEnv& env,
                                                                      const std::filesystem::path& input, Format format,
                                                                      const CancelFlag& cancel,
                                                                      const ProgressFn& progress) {
  VipsTool tool = KOV_TRY(find_vips(env.tools, cancel));
  auto work = KOV_TRY(make_work_dir(env.scratch_root));
  tool.progress = progress;
  auto decoded = KOV_TRY(decode_image(tool, input, format, work.path()));
  tool.progress = {};
  return DecodedSource{std::move(tool), std::move(work), std::move(decoded)};
}

}  // namespace kov::engines
