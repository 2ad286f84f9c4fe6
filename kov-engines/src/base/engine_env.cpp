/*
 * Builds the engines' environment once from the variable lookup: tool folders, downloads folder
 * and scratch root all come from the derived user places.
 */
#include "kov/engines/engine_env.hpp"

#include <optional>
#include <utility>

#include "base/downloads_place.hpp"

namespace kov::engines {

EngineEnv make_engine_env(EnvLookup variables) {
  const UserPlaces places = user_places(variables);
  EngineEnv env;
  env.tools = tool_dirs(places);
  env.downloads_dir = desktop_downloads_dir(places.downloads_home, places.desktop_config_folder);
  env.scratch_root = places.scratch_root;
  // This move comes last because user_places reads `variables` above.
  env.variables = std::move(variables);
  return env;
}

}  // namespace kov::engines
