#pragma once
// EngineEnv: the engines' process-wide context, built once and then only read.

#include <filesystem>
#include <optional>
#include <string_view>

#include "kov/engines/tool_dirs.hpp"

namespace kov::engines {

struct EngineEnv {
  ToolDirs tools;
  // Where outputs go when the source folder cannot be written; created when an output first needs
  // it, never tested here.
  std::filesystem::path downloads_dir;
};

// Reads the environment now: tool folders, and the download folder of the home that USERPROFILE
// (else HOME) names: the desktop's XDG_DOWNLOAD_DIR from user-dirs.dirs, else HOME/Downloads; the
// relative "Downloads" when neither is set. A variable set to the empty text counts as set.
EngineEnv make_engine_env();

inline std::optional<std::filesystem::path> find_tool(const EngineEnv& env, std::string_view tool) {
  return find_tool(env.tools, tool);
}

}  // namespace kov::engines
