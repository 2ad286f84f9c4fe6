#pragma once
// The audio and video engines: Convert, Compress, Remove Metadata, Crop and Compress for Sharing,
// each one ffmpeg job (two at most for sharing) written to the output path the caller prepared. A
// cover picture is never the video: a file whose only pictures are covers gives its sound alone,
// in the one run a film takes.
// On failure the output may hold partial data: the caller owns it and deletes it.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "actions/engine_job.hpp"
#include "kov/core/action.hpp"
#include "kov/core/ffmpeg_plan.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/tool_dirs.hpp"

namespace kov::engines {

// Convert: the target with the encoders ffmpeg offers. Sound made into MP3, M4A or FLAC keeps the
// source's cover picture as it is.
[[nodiscard]] EngineResult convert_media(const EngineJob& job);

// Compress: video as mp4, mp3 as mp3, other audio as m4a (with its cover), at the plan's bitrates.
[[nodiscard]] EngineResult compress_media(const EngineJob& job);

// RemoveMetadata: every video, sound and subtitle stream the file's container can hold, copied
// without chapters and tags but with each one's language and marks (core::ffmpeg_strip_streams_args);
// a stream it cannot hold (EIA-608 captions in an MP4) is left out. A video file's cover pictures
// are left out; a file of sound and a cover in a video container gives its sound alone. An audio
// file's covers are kept without the metadata they carry themselves.
[[nodiscard]] EngineResult remove_media_metadata(const EngineJob& job);

// The rectangle with x, y, width and height rounded down to even numbers, width and height at
// least 2 (4:2:0 video cannot hold odd sizes or offsets).
core::CropRect even_crop_rect(const core::CropRect& rect);

// Crop (with a rectangle): re-encodes the video in its own format, cropped to even_crop_rect of
// the rectangle.
[[nodiscard]] EngineResult crop_video(const EngineJob& job);

// The two-pass progress mapping of a video shared under a budget: pass 0 covers 0..0.9, pass 1
// covers 0.9..1.0.
double scale_two_pass_progress(int pass, double fraction);

// The video bitrate for a second pass after a first result of `size` bytes: scaled by
// budget / size with 5 % headroom, truncated, and never below 100 kbit/s.
std::uint32_t second_pass_video_kbps(std::uint32_t video_kbps, std::uint64_t budget, std::uint64_t size);

// CompressForSharing: fits the file into the budget: audio in one run at the bitrate that fills
// the budget; video in one run, and once more at a lower bitrate when the first result is too
// large. Success does not promise that the output fits.
[[nodiscard]] EngineResult share_media(const EngineJob& job);

}  // namespace kov::engines
