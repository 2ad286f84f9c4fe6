#include "kov/engines/engine_env.hpp"

#include <cstdlib>

namespace kov {

EngineEnv make_engine_env() {
  EngineEnv env;
  const char* home = std::getenv("USERPROFILE");
  if (home == nullptr) home = std::getenv("HOME");
  env.tools = tool_dirs();
  // An empty value names no folder: joining it would give the same relative "Downloads".
  env.downloads_dir = home != nullptr ? std::filesystem::path(home) / "Downloads" : std::filesystem::path("Downloads");
  return env;
}

}  // namespace kov
