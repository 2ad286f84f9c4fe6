#pragma once
// Decoding a source image into a job's work folder, upright and ready for the later vips steps.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kov/core/format.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/tool_dirs.hpp"
#include "kov/engines/work_dir.hpp"
#include "runners/vips_tool.hpp"

namespace kov::engines {

// Whether a source is decoded through an uncompressed PNG rather than straight into the target or
// a .v file: TIFF, which may hold printing ink, CIELab, float samples or a resolution in
// centimetres, and JPEGs of ink. The PNG saver turns all of them into what every other source
// loads as (8- or 16-bit RGB or gray, with or without alpha, resolution per inch); the savers of
// JPG and TIFF would keep them as they are.
bool decodes_through_png(const std::filesystem::path& input, core::Format format);

// The source as vips reads it, with the option that makes a truncated file fail rather than load
// with a gray-filled remainder, after the loader options given ("autorotate").
std::string source_arg(const std::filesystem::path& input, std::string_view load_options = {});

// The source as a saver reads it upright, streaming it through, when its loader turns the picture
// itself (JPEG) or it carries no orientation; none when it must be turned by "autorot", which holds
// the whole picture in memory first.
std::optional<std::string> streamed_source_arg(const std::filesystem::path& input, core::Format format);

// Runs vips autorot from the source into the work folder and returns the file: "decoded.v" with
// its EXIF orientation set to upright (a .v file keeps the source's EXIF block, and the old
// orientation would come back when it is read again), or "decoded.png" for a source that
// decodes_through_png (its saver writes the orientation as upright itself).
// A cancel is Cancelled; any other failure is Unreadable with the source's file name.
[[nodiscard]] std::expected<std::filesystem::path, EngineError> decode_image(const VipsTool& tool,
                                                                             const std::filesystem::path& input,
                                                                             core::Format format,
                                                                             const std::filesystem::path& work);

// An animated source (a GIF or WebP) as the savers read it with every frame: the source's own
// path with the load options that ask for all pages. No intermediate is written: every frame
// decoded at once could fill the temporary folder, while a saver reads the frames one by one.
// Orientation is not applied: animations carry none.
std::filesystem::path every_frame_of(const std::filesystem::path& input);

// What every vips job on a source starts with: the tool, a work folder, and the source decoded
// into it. NotFound "libvips" without vips; then decode_image's and make_work_dir's errors.
struct DecodedSource {
  VipsTool tool;
  WorkDir work;
  std::filesystem::path decoded;
};
// The decode reports its fraction done to `progress`; the tool given back reports nothing.
[[nodiscard]] std::expected<DecodedSource, EngineError> decode_source(const EngineEnv& env,
                                                                      const std::filesystem::path& input,
                                                                      core::Format format, const CancelFlag& cancel,
                                                                      const ProgressFn& progress = {});

// The tool for jobs that start from the source itself: NotFound "libvips" without vips.
[[nodiscard]] std::expected<VipsTool, EngineError> find_vips(const ToolDirs& tools, const CancelFlag& cancel);

}  // namespace kov::engines
