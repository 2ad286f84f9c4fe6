#pragma once
// Compress for Sharing of an animated GIF: the first GIF down the animation's ladder that fits the
// budget, every frame and its timing kept; when even the smallest try is over the budget, the job
// says so rather than hand over a file too large to share.

#include <cstdint>

#include "actions/engine_job.hpp"
#include "actions/image_progress.hpp"

namespace kov::engines {

// One GIF per rung of animation_rungs, each scaled frame by frame straight from the source (every
// frame decoded at once could fill the temporary folder), without metadata. A source whose later
// frames do not read is shared with the frames before them; one whose first frame does not read is
// Unreadable.
[[nodiscard]] EngineResult share_animation(const EngineJob& job, std::uint64_t budget, const JobProgress& progress);

}  // namespace kov::engines
