#pragma once
// What the engine benchmarks share: a scratch folder, the machine's tool folders, a plain
// command-line run of a program, and a main that times our code path against the same work run
// directly and prints both median times and their ratio.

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
engines::ToolDirs path_tools();

// The program with stdin, stdout and stderr on /dev/null, waited for: a plain command-line run.
bool run_direct(const std::filesystem::path& program, const std::vector<std::string>& args);

// One side of a comparison: the benchmark's registered name, its body, and its name in the summary.
struct Side {
  const char* name;
  void (*body)(benchmark::State&);
  std::string_view label;
};

// How often each side runs. Interleaving runs the repetitions of both sides in a shuffled order,
// so a machine whose speed drifts during the run slows both alike.
struct Schedule {
  int iterations = 3;
  int repetitions = 3;
  bool interleave = false;
};

// Both sides' median real time per iteration, in milliseconds.
struct Medians {
  double measured_ms = 0.0;
  double baseline_ms = 0.0;
};

// Registers both sides with the same schedule, runs them (the command line's benchmark arguments
// apply, also over the schedule's interleaving) and prints both median real times and
// "`measured.label` / `baseline.label` (median real time): RATIO". Returns main's exit status;
// `medians`, when given, receives both medians (left alone when a side did not run).
int run_side_by_side(int argc, char** argv, const Side& measured, const Side& baseline, const Schedule& schedule,
                     Medians* medians = nullptr);

// run_side_by_side with "BM_EngineConvert" (labelled "engine") against `direct_name`, seven
// repetitions of three iterations each, interleaved.
int run_engine_vs_direct(int argc, char** argv, void (*engine)(benchmark::State&), const char* direct_name,
                         void (*direct)(benchmark::State&), std::string_view direct_label);

}  // namespace kov::bench
