#pragma once
// The format, and so the extension, of the output an action's engine writes for a source.

#include <filesystem>

#include "kov/core/action.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/engine_env.hpp"

namespace kov::engines {

// Convert: the target. Compress: jpg, png and webp stay, an animated gif stays gif, other images
// become jpg or png (png with alpha; this reads the image header), pdf stays, video becomes mp4,
// mp3 stays, other audio m4a. RemoveMetadata: the source format. CompressForSharing: an animated
// gif stays gif, other images jpg or png, otherwise as Compress.
// Speak mp3, Transcribe txt, Crop the source format (heic becomes jpg), AddBackground png;
// SplitPdf and Zip the source format (they name their outputs elsewhere).
core::Format choose_output_format(const EngineEnv& env, const std::filesystem::path& source, core::Format source_format,
                                  const core::Action& action);

}  // namespace kov::engines
