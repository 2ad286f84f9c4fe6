#pragma once
// The repository's own tool folder (.tools, filled by scripts/install-tools), found through
// KOV_SOURCE_DIR, which the test registration sets. Tests that need a tool from it fail with a
// clear message when it is missing; they never skip.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kov/engines/engine_env.hpp"

namespace kov::testing {

inline std::filesystem::path repo_tools_dir() {
  const char* source = std::getenv("KOV_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / ".tools";
}

// An environment whose only tool folder is the repository's.
inline EngineEnv repo_tools_env() {
  EngineEnv env;
  env.tools.dirs = {repo_tools_dir()};
  return env;
}

// Fails the current test unless the repository's tool folder holds `file`.
inline ::testing::AssertionResult repo_tool_present(const char* file) {
  const std::filesystem::path path = repo_tools_dir() / file;
  if (std::filesystem::is_regular_file(path)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << " is missing: run scripts/install-tools (KOV_SOURCE_DIR="
                                       << (std::getenv("KOV_SOURCE_DIR") ? std::getenv("KOV_SOURCE_DIR") : "unset")
                                       << ")";
}

}  // namespace kov::testing
