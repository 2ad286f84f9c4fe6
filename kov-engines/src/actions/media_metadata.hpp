#pragma once
// What Remove Metadata of a media file needs beyond its one ffmpeg run: copies of the source's
// JPEG cover pictures that carry no metadata of their own (the EXIF with its GPS, the XMP, IPTC and
// comments of the picture inside the song).

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "actions/engine_job.hpp"
#include "kov/core/ffmpeg_strip_plan.hpp"
#include "kov/engines/work_dir.hpp"

namespace kov::engines {

// The source's cover streams `covers` (JPEG pictures, kov/core/ffmpeg_strip_plan.hpp) copied out in
// one ffmpeg run into `work`, each with its metadata taken out without decoding
// (codecs/jpeg_metadata.hpp), so the picture's own data is what the source holds. A cover that
// cannot be copied out or cleaned so is left out of the list: the plan draws it again. Only a
// cancel or a missing ffmpeg fails.
[[nodiscard]] std::expected<std::vector<core::CleanCover>, EngineError> clean_jpeg_covers(
    const EngineJob& job, const WorkDir& work, std::span<const std::uint32_t> covers);

}  // namespace kov::engines
