#pragma once
// Running a tool whose result is what it writes to its standard output (vips with an output named
// ".jpg[Q=90]", say): the child's standard output is a file of ours instead of a pipe.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "kov/engines/job_support.hpp"

namespace kov::engines {

// run_tool with the child's standard output on `out_fd`, which the caller keeps open and closes.
std::expected<ToolOutput, EngineError> run_tool_into_fd(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args, int out_fd,
                                                        const CancelFlag& cancel, const LineFn& on_stderr);

}  // namespace kov::engines
