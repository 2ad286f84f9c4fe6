#pragma once
// The tool folders the engine tests run with: the machine's own (PATH, where Debian's ffmpeg and
// vips live), and the repository's pinned tools (.tools, filled by scripts/install-tools), found
// through KOV_SOURCE_DIR, which the test registration sets. Tests that need a pinned tool fail with
// a clear message when it is missing; they never skip.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "kov/engines/engine_env.hpp"
#include "kov/engines/tool_dirs.hpp"

namespace kov::testing {

// The tool folders of this machine's PATH, as the engine would search them.
inline ToolDirs system_tools() {
  const char* path = std::getenv("PATH");
  return ToolDirs{split_search_path(path != nullptr ? path : "/usr/bin:/bin"), std::nullopt};
}

inline std::filesystem::path repo_tools_dir() {
  const char* source = std::getenv("KOV_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / ".tools";
}

// No install folder, so nothing is ever downloaded.
inline EngineEnv env_with_tool_dirs(std::vector<std::filesystem::path> dirs,
                                    const std::filesystem::path& downloads = "Downloads") {
  return EngineEnv{ToolDirs{std::move(dirs), std::nullopt}, downloads};
}

// An environment whose only tool folder is the repository's.
inline EngineEnv repo_tools_env() { return env_with_tool_dirs({repo_tools_dir()}); }

// Fails the current test unless the repository's tool folder holds `file`.
inline ::testing::AssertionResult repo_tool_present(const char* file) {
  const std::filesystem::path path = repo_tools_dir() / file;
  if (std::filesystem::is_regular_file(path)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " is missing: run scripts/install-tools (KOV_SOURCE_DIR="
                                       << (std::getenv("KOV_SOURCE_DIR") ? std::getenv("KOV_SOURCE_DIR") : "unset")
                                       << ")";
}

}  // namespace kov::testing
