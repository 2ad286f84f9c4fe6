#pragma once
// The frames of an animation that read: a GIF damaged past its first frames (a frame whose data
// does not decode, a file cut short) still shows its earlier frames in other readers, and the
// lossy actions keep those rather than refuse the whole file.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "kov/engines/engine_error.hpp"
#include "runners/vips_tool.hpp"

namespace kov::engines {

// The source as the savers read its first `frames` frames, a truncated read failing as it does
// for every_frame_of.
std::string first_frames_of(const std::filesystem::path& input, std::uint32_t frames);

// How many of the source's first `frames` frames read whole: all of them, or the ones before the
// first that does not (frames are decoded in order), 0 when not even the first one reads. Found by
// halving, one decode of at most `frames` frames per try, with nothing written; a cancel is
// Cancelled.
[[nodiscard]] std::expected<std::uint32_t, EngineError> frames_that_read(const VipsTool& tool,
                                                                         const std::filesystem::path& input,
                                                                         std::uint32_t frames);

}  // namespace kov::engines
