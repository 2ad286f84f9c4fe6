#include "engine_env_cell.hpp"

namespace kov {

const EngineEnv& engine_env() {
  static EngineEnvCell cell;
  return cell.get(make_engine_env);
}

}  // namespace kov
