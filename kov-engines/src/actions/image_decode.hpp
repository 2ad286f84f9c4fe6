#pragma once
// Decoding a source image into a job's work folder, upright and ready for the later vips steps.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "kov/engines/engine_error.hpp"
#include "kov/engines/tool_dirs.hpp"
#include "kov/engines/work_dir.hpp"
#include "runners/vips_tool.hpp"

namespace kov::engines {

// The decoded image's file in the work folder.
inline constexpr const char* kDecodedName = "decoded.png";

// Runs vips autorot from the source into "decoded.png" and returns its path. The intermediate is
// an uncompressed PNG rather than a native .v file: a .v keeps the source's EXIF block, which
// brings the old orientation back when read again (turning upright pixels a second time), while the
// PNG saver rewrites the orientation to 1 and keeps the rest of the metadata. The PNG saver also
// turns CMYK into RGB, so no later step mistakes the black band for alpha. A truncated source fails
// rather than decoding with a gray-filled remainder.
// A cancel is Cancelled; any other failure is Unreadable with the source's file name.
[[nodiscard]] std::expected<std::filesystem::path, EngineError> decode_image(const VipsTool& tool,
                                                                             const std::filesystem::path& input,
                                                                             const std::filesystem::path& work);

// An animated source (a GIF or WebP) as the savers read it with every frame: the source's own
// path with the load options that ask for all pages. No intermediate is written: every frame
// decoded at once could fill the temporary folder, while a saver reads the frames one by one.
// Orientation is not applied: animations carry none.
std::filesystem::path every_frame_of(const std::filesystem::path& input);

// Whether a job decodes the first frame only (a still picture, or a target that cannot animate)
// or every frame of an animation.
enum class Frames : std::uint8_t { First, All };

// What every vips job on a source starts with: the tool, a work folder, and the source decoded
// into it (or, for every frame, every_frame_of the source). NotFound "libvips" without vips; then
// decode_image's and make_work_dir's errors.
struct DecodedSource {
  VipsTool tool;
  WorkDir work;
  std::filesystem::path decoded;
};
[[nodiscard]] std::expected<DecodedSource, EngineError> decode_source(const ToolDirs& tools,
                                                                      const std::filesystem::path& input,
                                                                      const CancelFlag& cancel,
                                                                      Frames frames = Frames::First);

}  // namespace kov::engines
