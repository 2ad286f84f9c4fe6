#pragma once
// Whole-process figures for the benchmarks that cannot measure inside one process: wall time and
// peak resident memory of a child, taken from the kernel's own accounting of a child forked from GNU
// time's small process, so a run's peak is its own and not the benchmark's. Benchmarks that need a fresh process for
// each measurement run their own executable again with a child mode.

#include <filesystem>
#include <string>
#include <vector>

namespace kov::bench {

struct ProcessFigures {
  bool ok = false;        // started, and exited with status 0
  double wall_ms = 0.0;   // from start to reaping
  double peak_mib = 0.0;  // the child's largest resident set
};

// Runs `program` with `args`, stdin from /dev/null and stdout/stderr kept (so a child mode can
// print what it measured into `stdout_file` when that is not empty, else /dev/null).
ProcessFigures measure_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::filesystem::path& stdout_file = {});

// This benchmark's own executable, for running its child mode.
std::filesystem::path self_executable();

// The median of the values (the mean of the middle two for an even count); 0 for none.
double median(std::vector<double> values);

}  // namespace kov::bench
