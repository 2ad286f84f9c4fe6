#pragma once
// Running a tool that writes into (or reads back) an open file of ours rather than a name: the
// file is handed to the child as it starts (see output/output_target.hpp).

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "kov/engines/job_support.hpp"
#include "output/output_target.hpp"

namespace kov::engines {

// run_tool_in with `handoff` given to the child: at descriptor 3, or as its standard output (the
// stdout callback is then never called).
std::expected<ToolOutput, EngineError> run_tool_handing(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args,
                                                        const std::filesystem::path& working_dir,
                                                        const FileHandoff& handoff, const CancelFlag& cancel,
                                                        const LineFn& on_stdout, const LineFn& on_stderr);

// run_tool_checked with `handoff` given to the child.
std::expected<void, EngineError> run_tool_checked_handing(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          const FileHandoff& handoff, const CancelFlag& cancel);

}  // namespace kov::engines
