#pragma once
// What the updater's tests share: an environment given as a table, polling in real time for what
// another process or thread does, and the stand-in setup program and executable that the hand-over
// runs, each recording what happened to it in a file.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "env_table.hpp"
#include "test_support.hpp"

namespace kov::test {

// Above any process id the system hands out: a program that has already ended.
constexpr pid_t kEndedProgram = 0x3FFFFFFF;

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
