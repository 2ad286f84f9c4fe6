#pragma once
// What the engine benchmarks share: a scratch folder, the machine's tool folders, a plain
// command-line run of a program, and a main that times an engine job against the same work run
// directly and prints the ratio of their median times.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kov/engines/tool_dirs.hpp"

namespace kov::bench {

// A fresh folder under /tmp, removed with everything in it at the end. Empty when it cannot be made.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view name);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The tool folders of this machine's PATH, as the engine would search them.
ToolDirs path_tools();

// The program with stdin, stdout and stderr on /dev/null, waited for: a plain command-line run.
bool run_direct(const std::filesystem::path& program, const std::vector<std::string>& args);

// Registers "BM_EngineConvert" and `direct_name` with the same repetitions, runs them (the
// command line's benchmark arguments apply) and prints "engine / `direct_label` (median real
// time): RATIO". Returns main's exit status.
int run_engine_vs_direct(int argc, char** argv, void (*engine)(benchmark::State&), const char* direct_name,
                         void (*direct)(benchmark::State&), std::string_view direct_label);

}  // namespace kov::bench
