#pragma once
// Convert, Compress, Remove Metadata, Crop and Compress for Sharing of audio and video files,
// each one ffmpeg job (two at most for sharing) written to the output path the caller prepared.
// On failure the output may hold partial data: the caller owns it and deletes it.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "kov/core/action.hpp"
#include "kov/core/ffmpeg_plan.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/tool_dirs.hpp"

namespace kov {

// Convert, Compress and RemoveMetadata; any other action is refused with unsupported_error and
// nothing is run.
std::expected<void, EngineError> media_action(const ToolDirs& tools, const std::filesystem::path& input, Format source,
                                              const Action& action, const std::filesystem::path& output,
                                              const CancelFlag& cancel, const ProgressFn& progress);

// The rectangle with x, y, width and height rounded down to even numbers, width and height at
// least 2 (4:2:0 video cannot hold odd sizes or offsets).
CropRect even_crop_rect(const CropRect& rect);

// Re-encodes the video in its own format, cropped to even_crop_rect of `rect`.
std::expected<void, EngineError> crop_video(const ToolDirs& tools, const std::filesystem::path& input, Format format,
                                            const CropRect& rect, const std::filesystem::path& output,
                                            const CancelFlag& cancel, const ProgressFn& progress);

// The two-pass progress mapping of a video shared under a budget: pass 0 covers 0..0.9, pass 1
// covers 0.9..1.0.
double scale_two_pass_progress(int pass, double fraction);

// The video bitrate for a second pass after a first result of `size` bytes: scaled by
// budget / size with 5 % headroom, truncated, and never below 100 kbit/s.
std::uint32_t second_pass_video_kbps(std::uint32_t video_kbps, std::uint64_t budget, std::uint64_t size);

// Fits the file into `budget` bytes: audio in one run at the bitrate that fills the budget; video
// in one run, and once more at a lower bitrate when the first result is too large. Success does
// not promise that the output fits.
std::expected<void, EngineError> compress_media_for_sharing(const ToolDirs& tools, const std::filesystem::path& input,
                                                            Format source, std::uint64_t budget,
                                                            const std::filesystem::path& output,
                                                            const CancelFlag& cancel, const ProgressFn& progress);

}  // namespace kov
