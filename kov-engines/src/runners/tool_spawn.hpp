#pragma once
// Starting a tool's process so that it never outlives the program: it gets SIGKILL as soon as the
// thread that started it ends, which includes every way the program can end (kill -9 as well).
// The process runner waits for its children on the thread that started them, so a tool never
// loses its parent thread while it should still run.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kov::engines {

// Starts `program` with `args` in a process group of its own, stdin from /dev/null, stdout and
// stderr on `out_fd` and `err_fd`, `fd3` (when not -1) as its descriptor 3 and no other descriptor
// open, in `working_dir` unless
// that is empty, with every signal at its default and none blocked, and the environment of
// child_environment(). Returns the pid, or the errno of the failed start (exec included).
[[nodiscard]] std::expected<pid_t, int> spawn_tool_process(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           const std::filesystem::path& working_dir, int out_fd,
                                                           int err_fd, int fd3 = -1);

}  // namespace kov::engines
