#pragma once
// EngineEnv: the engines' process-wide context, built once and then only read.

#include <filesystem>
#include <optional>
#include <string_view>

#include "kov/engines/tool_dirs.hpp"
#include "kov/engines/user_places.hpp"

namespace kov::engines {

struct EngineEnv {
  ToolDirs tools;
  // Where outputs go when the source folder cannot be written; created when an output first needs
  // it, never tested here.
  std::filesystem::path downloads_dir;
  // The temporary folder work folders go into (UserPlaces::scratch_root); that of an environment
  // with nothing set unless given.
  std::filesystem::path scratch_root = "/tmp";
  // The environment the cloud jobs read the account and the console's address from, afresh for
  // every job; none set unless given.
  EnvLookup variables = no_variables;
};

// The engines' environment from an environment's places (kov/engines/user_places.hpp), read now:
// tool folders, the temporary folder, and the download folder of the downloads home: the
// desktop's XDG_DOWNLOAD_DIR from user-dirs.dirs, else home/Downloads; the relative "Downloads"
// without a home. The lookup itself is kept for what is read at every job.
EngineEnv make_engine_env(EnvLookup variables);

inline std::optional<std::filesystem::path> find_tool(const EngineEnv& env, std::string_view tool) {
  return find_tool(env.tools, tool);
}

}  // namespace kov::engines
