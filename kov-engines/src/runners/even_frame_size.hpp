#pragma once
// Making an ffmpeg job's video frame even-sized, for encoders that cannot hold odd sizes in 4:2:0
// (libx264 and libsvtav1 refuse a 161x121 GIF, for one).

#include <optional>
#include <string_view>

#include "kov/core/ffmpeg_plan.hpp"

namespace kov::engines {

// Whether an encoder's log says it refused the frame size for being odd.
bool log_rejects_odd_size(std::string_view log);

// The same job with one black row and/or column added where a side is odd (nothing is lost and
// nothing is resampled): appended to the job's -vf chain, or as a -vf of its own after the input.
// None when the job filters through -filter_complex or names no input.
std::optional<core::ArgList> with_even_frame_size(core::ArgList args);

}  // namespace kov::engines
