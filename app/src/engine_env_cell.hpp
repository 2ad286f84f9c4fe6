#pragma once
// The process-wide EngineEnv: built by the first caller, from whatever thread, and then only read.
// It is built on first use rather than at start-up so that it sees KOV_TOOLS_DIR as setup left it.

#include <functional>
#include <mutex>
#include <optional>

#include "kov/engines/engine_env.hpp"

namespace kov {

// The process's one EngineEnv, made by make_engine_env on the first call.
const EngineEnv& engine_env();

// A set-once cell: concurrent first callers wait while exactly one of them builds the value.
class EngineEnvCell {
 public:
  const EngineEnv& get(const std::function<EngineEnv()>& build) {
    std::call_once(once_, [&] { value_.emplace(build()); });
    return *value_;
  }

 private:
  std::once_flag once_;
  std::optional<EngineEnv> value_;  // written once under once_, read-only afterwards
};

}  // namespace kov
