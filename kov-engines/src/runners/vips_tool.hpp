#pragma once
// Running the libvips command-line tool: one operation or one saver per child process. Savers are
// always named: on the command line ("jpegsave IN OUT --Q 90"), or, when one run loads the source
// and saves the result, by the output name's suffix with the options in brackets
// (".jpg[Q=90]"), the result then written to the run's standard output. An output path's own
// extension never picks the format. A saver writes into an open file of ours (the job's temporary
// output) through "/dev/fd/3" or its standard output, never by the file's name.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kov/core/format.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/tool_dirs.hpp"
#include "output/output_target.hpp"

namespace kov::engines {

// What the image primitives are handed once the action has found vips.
struct VipsTool {
  std::filesystem::path vips;  // the vips executable
  ToolDirs tools;              // to find vipsheader and ffmpeg
  CancelFlag cancel;           // handed to every child
  // Where the fraction done of a run that writes a file goes (vips is then asked to print it);
  // none: vips is not asked. Runs whose standard output is their result report nothing.
  ProgressFn progress{};
};

// A path as a command-line argument: its own bytes, never re-encoded (tools must open exactly this
// file). A relative path that begins with "-" gets "./" in front so no tool reads it as an option.
std::string path_to_string(const std::filesystem::path& path);

// How a vips run ended, when it ran to its end.
struct VipsRun {
  // Exit status 0, and no incomplete read reported: libvips 8.14 may exit 0 although a worker
  // could not read the rest of its input ("not enough data", "error in tile").
  bool success = false;
  // It said it could not write its output (a full disk, say).
  bool write_failed = false;
  std::vector<std::string> stderr_tail;
};

// vips with the arguments, and the open file of ours they name as "/dev/fd/3" (`output_fd`, when
// not -1) handed to it; the error is Cancelled, or Failed when it could not start. With the tool's
// progress callback, vips is asked for its progress ("--vips-progress" first) and reports it there.
[[nodiscard]] std::expected<VipsRun, EngineError> run_vips_watched(const VipsTool& tool,
                                                                   const std::vector<std::string>& args,
                                                                   int output_fd = -1);

// vips with the arguments; Failed with the tool's last meaningful error line, or Cancelled.
[[nodiscard]] std::expected<void, EngineError> run_vips(const VipsTool& tool, const std::vector<std::string>& args);

// True for an error line of vips that says an input could not be read to its end.
bool reports_incomplete_read(std::string_view line);
// True for an error line of vips that says it could not write or create its output.
bool reports_write_failure(std::string_view line);

// How this vips drops metadata when saving: "keep" "none" where the option exists (8.15 on), else
// the switch "strip". Found out once per process, from the first vips asked.
std::pair<std::string, std::string> vips_strip_option(const std::filesystem::path& vips);
// The same as command-line arguments: "--keep" "none", or "--strip".
std::vector<std::string> vips_strip_args(const std::filesystem::path& vips);

// True for a line of vips's saver usage text that lists the "keep" option.
bool usage_line_offers_keep(std::string_view line);

// Whether a saver keeps the source's metadata (EXIF, ICC, XMP) or drops it.
enum class Metadata : std::uint8_t { Keep, Drop };

// A saver and its options (name and value; an empty value is a switch that is on), in the order
// they are written.
struct VipsSaver {
  std::string name;    // "jpegsave"
  std::string suffix;  // ".jpg": the output-name suffix that picks the same saver
  std::vector<std::pair<std::string, std::string>> options;
};

// The saver of a target at a quality (used by JPG, HEIC, WEBP and AVIF only). BMP and every format
// that is not an image give the Message "{LABEL} isn't an image format".
[[nodiscard]] std::expected<VipsSaver, EngineError> vips_saver(core::Format target, std::uint32_t quality);

// A JPG saver that flattens transparency onto white itself; an image without alpha is saved as it
// is.
void flatten_onto_white(VipsSaver& saver);

// The saver command line: saver, input, the output's argument (OutputTarget::tool_path_arg), the
// options, then `strip_args` when metadata is not kept.
std::vector<std::string> vips_saver_args(const VipsSaver& saver, const std::filesystem::path& input,
                                         std::string_view output_arg, Metadata metadata,
                                         const std::vector<std::string>& strip_args);

// vips_saver_args for a target's saver; BMP and non-images give its Message.
[[nodiscard]] std::expected<std::vector<std::string>, EngineError> vips_save_args(
    const std::filesystem::path& input, core::Format target, std::uint32_t quality, Metadata metadata,
    std::string_view output_arg, const std::vector<std::string>& strip_args);

// One saver run that reads `input_arg` (a path as text, load options in brackets allowed) and
// writes the output through its argument (OutputTarget::tool_path_arg); the strip option is probed
// only when needed.
[[nodiscard]] std::expected<VipsRun, EngineError> run_vips_saver(const VipsTool& tool, const VipsSaver& saver,
                                                                 const std::string& input_arg, Metadata metadata,
                                                                 const OutputTarget& output);

// Writes `output` from `input` with the saver; the strip option is probed only when needed.
[[nodiscard]] std::expected<void, EngineError> vips_save_with(const VipsTool& tool, const VipsSaver& saver,
                                                              const std::filesystem::path& input, Metadata metadata,
                                                              const OutputTarget& output);

// Writes `output` in the target format with its saver; nothing runs for a refused target.
[[nodiscard]] std::expected<void, EngineError> vips_save(const VipsTool& tool, const std::filesystem::path& input,
                                                         core::Format target, std::uint32_t quality, Metadata metadata,
                                                         const OutputTarget& output);

// The output name that makes vips save with the saver to its standard output: the suffix and the
// options in brackets (".jpg[Q=90,optimize_coding]"), the strip option last when metadata is not
// kept.
std::string vips_stdout_name(const VipsSaver& saver, Metadata metadata,
                             const std::pair<std::string, std::string>& strip_option);

// One vips run that names its result by the saver (vips_stdout_name) and whose standard output is
// `output`, emptied first: the arguments are `before` (the operation and its input: "autorot"
// SRC), that name, then `after` (the operation's other arguments). The one place where the name of
// a run's result is formed and the job's output handed to it.
[[nodiscard]] std::expected<VipsRun, EngineError> run_vips_saving(const VipsTool& tool, std::vector<std::string> before,
                                                                  const VipsSaver& saver, Metadata metadata,
                                                                  const OutputTarget& output,
                                                                  const std::vector<std::string>& after = {});

}  // namespace kov::engines
