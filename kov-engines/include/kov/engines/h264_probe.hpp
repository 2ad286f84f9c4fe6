#pragma once
// The H.264 encoder probe, started when the program starts so that no job waits for it unless it
// encodes H.264 before the probe has finished.

#include "kov/engines/tool_dirs.hpp"

namespace kov::engines {

// Starts the once-per-process probe of the hardware H.264 encoders on a thread of its own, with
// the ffmpeg of `tools`. Does nothing when ffmpeg is not there (the first job that finds one
// probes then) or when the probe has already started.
void start_h264_encoder_probe(const ToolDirs& tools);

}  // namespace kov::engines
