#pragma once
// The bodies of a tool run's two reader threads: drain a pipe, split it into pieces at every LF
// and CR, and hand each non-empty piece (lossy UTF-8, cut to its first kMaxPieceLength bytes) to a
// callback.

#include <string>
#include <vector>

#include "kov/engines/tool_run.hpp"
#include "kov/engines/unique_fd.hpp"

namespace kov::engines::detail {

inline constexpr std::size_t kStderrTailLength = 20;
// Longer than any line a tool prints to be read (a log line naming a long path included).
inline constexpr std::size_t kMaxPieceLength = 16 * 1024;

// Both close `fd` at the end. A read error ends the reader quietly.
// A callback that throws stops the callbacks (the pipe is still drained so the child never blocks).
void read_stdout_lines(UniqueFd fd, const LineFn& callback);
// Returns the last kStderrTailLength pieces, oldest first; empty when a callback threw.
std::vector<std::string> read_stderr_lines(UniqueFd fd, const LineFn& callback);

}  // namespace kov::engines::detail
