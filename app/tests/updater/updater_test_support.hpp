#pragma once
// What the updater's tests share: an environment given as a table, polling in real time for what
// another process or thread does, and the stand-in setup program and executable that the hand-over
// runs, each recording what happened to it in a file.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "env_table.hpp"
#include "test_support.hpp"
#include "updater/update_handover.hpp"

namespace kov::test {

// The end of a program that has already ended: a pipe whose write end nobody holds.
inline app::ProgramEnd ended_program() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
  ::close(ends[1]);
  return app::ProgramEnd(engines::UniqueFd(ends[0]));
}

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A setup program that writes its arguments, one per line, to `record` and exits with `code`.
inline std::string stand_in_setup_body(const std::filesystem::path& record, int code) {
  return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\nexit " + std::to_string(code) +
         "\n";
}

// An executable that notes that it was started, with its argument count.
inline std::filesystem::path write_stand_in_program(const std::filesystem::path& path,
                                                    const std::filesystem::path& record) {
  return write_script(path, "echo \"started with $# arguments\" >> '" + record.string() + "'\n");
}

}  // namespace kov::test
