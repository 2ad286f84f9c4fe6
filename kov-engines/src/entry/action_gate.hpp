#pragma once
// Whether the engine entry lets an action through for a source format: what the wheel offers,
// with payloads checked only where they matter.

#include "kov/core/action.hpp"
#include "kov/core/format.hpp"

namespace kov::engines {

// Convert: a target the format offers. Compress, RemoveMetadata: offered as they are. Compress
// for Sharing: anything but a document, whatever the budget. SplitPdf: pdf, whatever the pages.
// Speak, Transcribe: offered, whatever the language. Crop: a rectangle, on a format offered Crop.
// AddBackground never (the editor saves its own images); Zip always.
bool action_allowed(core::Format source, const core::Action& action);

}  // namespace kov::engines
