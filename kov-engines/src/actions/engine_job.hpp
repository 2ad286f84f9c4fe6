#pragma once
// The one shape every engine has: the facts the entry worked out about the source once, and one
// call with the environment, that source, the action, the temporary output, the cancel flag and
// the progress callback. The entry's table picks the engine by the source's kind and the action.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "kov/core/action.hpp"
#include "kov/core/format.hpp"
#include "kov/engines/engine_env.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "output/output_target.hpp"

namespace kov::engines {

// What the entry knows about the source before any engine runs.
struct SourceFile {
  std::filesystem::path path;
  core::Format format = core::Format::Jpg;
  core::FormatKind kind = core::FormatKind::Image;
  std::uint64_t size = 0;  // bytes, above 0 for a file the entry let through
};

// One engine call. The engine writes its whole result into `output` (the entry's temporary
// output, held open, which the entry publishes or deletes); the action is the alternative the
// table routed on, so an engine reads its payload with std::get.
struct EngineJob {
  const EngineEnv& env;
  const SourceFile& source;
  const core::Action& action;
  const OutputTarget& output;
  const CancelFlag& cancel;
  const ProgressFn& progress;
};

using EngineResult = std::expected<void, EngineError>;
using Engine = EngineResult (*)(const EngineJob& job);

}  // namespace kov::engines
