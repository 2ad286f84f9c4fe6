#include "kov/engines/engine_env.hpp"

#include <cstdlib>
#include <optional>

#include "base/downloads_place.hpp"

namespace kov::engines {

EngineEnv make_engine_env() {
  EngineEnv env;
  const char* home = std::getenv("USERPROFILE");
  if (home == nullptr) home = std::getenv("HOME");
  env.tools = tool_dirs();
  env.downloads_dir =
      desktop_downloads_dir(home != nullptr ? std::optional<std::filesystem::path>(home) : std::nullopt);
  return env;
}

}  // namespace kov::engines
