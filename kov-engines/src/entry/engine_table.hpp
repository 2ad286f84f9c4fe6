#pragma once
// The one table that routes an engine job: by the source's kind and the action to the engine that
// does it.

#include "actions/engine_job.hpp"

namespace kov::engines {

// The engine for the source and the action; none for a combination no engine does.
Engine find_engine(const SourceFile& source, const core::Action& action);

// Runs the engine find_engine picks, or refuses with unsupported_error when there is none.
[[nodiscard]] EngineResult run_engine(const EngineJob& job);

}  // namespace kov::engines
