#pragma once
// What the image editor asks of the engines: an image's upright size, a video's frame, a PDF's
// first page (size and preview), a thumbnail, and an image action on its own output. The editor's
// finished image is saved with save_with_background (convert_file.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <utility>

#include "kov/core/action.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/tool_dirs.hpp"

namespace kov::engines {

// Convert (quality 90, metadata kept), Compress (jpg/webp at 70, or a palette PNG at 80 for png
// sources and for other sources with alpha) and RemoveMetadata (the source format at 90, metadata
// dropped). Any other action is refused with unsupported_error. The environment's tools and
// temporary folder are used.
[[nodiscard]] std::expected<void, EngineError> image_action(const EngineEnv& env, const std::filesystem::path& input,
                                                            core::Format source_format, const core::Action& action,
                                                            const std::filesystem::path& output,
                                                            const CancelFlag& cancel);

// A preview no larger than `size` on its longer side (never enlarged, orientation applied), in the
// format the output's extension names. A cancel is Cancelled; any other failure is Unreadable.
[[nodiscard]] std::expected<void, EngineError> make_thumbnail(const ToolDirs& tools, const std::filesystem::path& input,
                                                              std::uint32_t size, const std::filesystem::path& output,
                                                              const CancelFlag& cancel);

// The size of the image as seen upright: orientations 5 to 8 swap width and height. Cancelled
// when the flag stops the reading.
[[nodiscard]] std::expected<PixelSize, EngineError> image_info(const ToolDirs& tools, const std::filesystem::path& path,
                                                               const CancelFlag& cancel);

// Writes one frame of the video as a PNG at `frame` (1 s in when the video lasts over 2 s, else
// its start) and gives the PNG's size. NotFound "ffmpeg" when ffmpeg is missing; Cancelled when
// the flag stops it; every other failure is Unreadable with the video's file name.
[[nodiscard]] std::expected<FrameSize, EngineError> extract_frame(const ToolDirs& tools,
                                                                  const std::filesystem::path& video,
                                                                  const std::filesystem::path& frame,
                                                                  const CancelFlag& cancel);

// The first page's (width, height) in points as displayed, without PDFium.
[[nodiscard]] std::expected<std::pair<double, double>, EngineError> pdf_page_size(const std::filesystem::path& source);

// The first page `width` pixels wide (height to scale) on white, written as an RGBA PNG at
// `output` whatever its extension. Unreadable (file name) when the page cannot be loaded or
// rendered; Failed with the encoder's or file system's text when the PNG cannot be written.
[[nodiscard]] std::expected<void, EngineError> render_pdf_preview(const EngineEnv& env,
                                                                  const std::filesystem::path& source,
                                                                  std::uint16_t width,
                                                                  const std::filesystem::path& output);

}  // namespace kov::engines
