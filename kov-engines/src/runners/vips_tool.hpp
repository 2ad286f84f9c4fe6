#pragma once
// Running the libvips command-line tool: one operation or one saver per child process. Savers are
// always named on the command line; an output path's extension never picks the format.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kov/core/format.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/tool_dirs.hpp"

namespace kov::engines {

// What the image primitives are handed once the action has found vips.
struct VipsTool {
  std::filesystem::path vips;  // the vips executable
  ToolDirs tools;              // to find vipsheader and ffmpeg
  CancelFlag cancel;           // handed to every child
};

// A path as a command-line argument: its own bytes, never re-encoded (tools must open exactly this
// file). A relative path that begins with "-" gets "./" in front so no tool reads it as an option.
std::string path_to_string(const std::filesystem::path& path);

// vips with the arguments; Failed with the tool's last meaningful error line, or Cancelled.
[[nodiscard]] std::expected<void, EngineError> run_vips(const VipsTool& tool, const std::vector<std::string>& args);

// How this vips drops metadata when saving: "--keep" "none" where the option exists (8.15 on),
// else "--strip". Found out once per process, from the first vips asked.
std::vector<std::string> vips_strip_args(const std::filesystem::path& vips);

// True for a line of vips's saver usage text that lists the "keep" option.
bool usage_line_offers_keep(std::string_view line);

// Whether a saver keeps the source's metadata (EXIF, ICC, XMP) or drops it.
enum class Metadata : std::uint8_t { Keep, Drop };

// The saver command line for a target: saver, input, output, the target's options, then
// `strip_args` when metadata is not kept. BMP and every format that is not an image give the
// Message "{LABEL} isn't an image format".
[[nodiscard]] std::expected<std::vector<std::string>, EngineError> vips_save_args(
    const std::filesystem::path& input, core::Format target, std::uint32_t quality, Metadata metadata,
    const std::filesystem::path& output, const std::vector<std::string>& strip_args);

// Writes `output` in the target format with the saver above; nothing runs for a refused target.
[[nodiscard]] std::expected<void, EngineError> vips_save(const VipsTool& tool, const std::filesystem::path& input,
                                                         core::Format target, std::uint32_t quality, Metadata metadata,
                                                         const std::filesystem::path& output);

}  // namespace kov::engines
