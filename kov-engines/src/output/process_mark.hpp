#pragma once
// Telling afterwards whether a run of the program has ended, for the start-up sweep of what ended
// runs left behind. A pid with the process's start time names one process even after the pid is
// reused, but only within one PID namespace: an instance started in a container or sandbox that
// shares the user's folders has pids of its own, and a pid that does not exist here may be alive
// there. So a run is recorded with its PID namespace as well, and a run of another namespace is
// never taken for ended.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kov::engines {

struct ProcessMark {
  std::uint64_t start_ticks = 0;    // the start time, in clock ticks since boot
  std::uint64_t pid_namespace = 0;  // the PID namespace's inode number
  friend bool operator==(const ProcessMark&, const ProcessMark&) = default;
};

// This process's mark; none when /proc cannot tell.
std::optional<ProcessMark> this_process_mark();

enum class ProcessFate : std::uint8_t {
  Running,  // the process is still there
  Ended,
  Unknown,  // it lived in another PID namespace, or this process cannot see its own namespace's
};

// What became of the process `pid` that carried `mark`.
ProcessFate process_fate(pid_t pid, const ProcessMark& mark);

// The start time of a process of this namespace, in clock ticks since boot; none when it does not
// exist (or /proc cannot tell).
std::optional<std::uint64_t> process_start_ticks(pid_t pid);

// A mark as text, "TICKS NAMESPACE", and back; none for any other text.
std::string process_mark_text(const ProcessMark& mark);
std::optional<ProcessMark> parse_process_mark(std::string_view text);

}  // namespace kov::engines
