#pragma once
// A set-once EngineEnv: built by the first caller, from whatever thread, and then only read. The
// application keeps the program's one environment in such a cell.

#include <functional>
#include <mutex>
#include <optional>

#include "kov/engines/engine_env.hpp"

namespace kov::app {

// A set-once cell: concurrent first callers wait while exactly one of them builds the value.
class EngineEnvCell {
 public:
  const engines::EngineEnv& get(const std::function<engines::EngineEnv()>& build) {
    std::call_once(once_, [&] { value_.emplace(build()); });
    return *value_;
  }

 private:
  std::once_flag once_;
  std::optional<engines::EngineEnv> value_;  // written once under once_, read-only afterwards
};

}  // namespace kov::app
