#pragma once
// Whether a wheel slot can run: the first external tool its action needs for the dragged formats
// that the tool folders do not hold right now.

#include <optional>
#include <span>
#include <string>

#include "kov/core/action.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/engine_env.hpp"

namespace kov::engines {

// None when the action can run, else "Needs ffmpeg", "Needs libvips", "Needs PDFium" or
// "Needs pandoc" (asked in that order). pandoc counts as present while an install folder is
// known, since it is then installed on demand. Looks in the folders afresh on every call.
std::optional<std::string> missing_tool_reason(const EngineEnv& env, std::span<const core::Format> formats,
                                               const core::Action& action);

}  // namespace kov::engines
