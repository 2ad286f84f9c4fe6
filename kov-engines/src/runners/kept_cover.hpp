#pragma once
// Sound made into a format that holds a cover picture copies the source's cover as it is
// (kov/core/ffmpeg_plan.hpp). A muxer can still refuse that picture's kind (an M4A holds JPEG, PNG
// and BMP covers only; a FLAC no GIF): the job then goes without the cover rather than failing.

#include <optional>
#include <string_view>

#include "kov/core/ffmpeg_plan.hpp"

namespace kov::engines {

// Whether ffmpeg's log says that its output could not be started: the muxer refused a stream
// before anything was written.
bool log_refuses_output_header(std::string_view log);

// The same job without pictures: its copied cover ("-c:v copy" after the input) made "-vn". None
// for a job that copies no cover.
std::optional<core::ArgList> without_kept_cover(core::ArgList args);

}  // namespace kov::engines
