#pragma once
// The program's only logger: each message goes to standard error and, with a millisecond timestamp,
// is appended to the per-user "kovconvert.log" of the environment it is given (the application's).
// No levels, no buffering, no state: the folder variables are read again for every line.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kov/engines/user_places.hpp"

namespace kov::app {

using engines::EnvLookup;
using engines::process_env;

void log_line(const EnvLookup& environment, std::string_view message);

// Where a line goes: the environment that names the log folder, the clock and standard error,
// passed in for tests.
struct LogTarget {
  EnvLookup getenv;
  std::function<std::chrono::system_clock::time_point()> now;
  int stderr_fd = 2;
};

// The log folder of the places table (kov/engines/user_places.hpp).
std::optional<std::filesystem::path> log_folder(const EnvLookup& getenv);

// Whole milliseconds since the Unix epoch; 0 for a clock set before it. The clock counts 64-bit
// nanoseconds, so the millisecond count always fits 64 bits.
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point t);

// "MILLIS MESSAGE\n", the line appended to the file.
std::string log_file_line(std::chrono::system_clock::time_point t, std::string_view message);

void write_log_line(std::string_view message, const LogTarget& target);

}  // namespace kov::app
