#include "kov/engines/engine_env.hpp"

#include <optional>

#include "base/downloads_place.hpp"

namespace kov::engines {

EngineEnv make_engine_env(const UserPlaces& places) {
  EngineEnv env;
  env.tools = tool_dirs(places);
  env.downloads_dir = desktop_downloads_dir(places.downloads_home, places.desktop_config_folder);
  return env;
}

EngineEnv make_engine_env() { return make_engine_env(user_places(process_env)); }

}  // namespace kov::engines
