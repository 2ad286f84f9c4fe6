#pragma once
// The version last handed to the installer, and when. Kept in the data folder, so that a restart
// that still runs the old version can tell that the installer changed nothing, say so once in the
// log, and leave that version alone for a day instead of installing it again at every start.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/log_line.hpp"

namespace kov::app {

inline constexpr std::chrono::hours kFailedVersionRest{24};

struct InstallAttempt {
  std::string version;
  std::uint64_t at_ms = 0;  // milliseconds since the Unix epoch
  bool reported = false;    // its failure to install has been logged
  friend bool operator==(const InstallAttempt&, const InstallAttempt&) = default;
};

// "update-attempt" in the data folder; none without a data folder of this user's, a regular file
// (never read through a link or from a FIFO) or a readable record.
std::optional<InstallAttempt> load_install_attempt(const EnvLookup& getenv);

// Replaces the record (written beside it first, then renamed over it); why it could not be.
[[nodiscard]] std::expected<void, std::string> save_install_attempt(const InstallAttempt& attempt,
                                                                    const EnvLookup& getenv);

// Removes the record (an attempt that was not handed over after all); failures are ignored.
void forget_install_attempt(const EnvLookup& getenv);

// The exit code of the newest "{ms} update: installer exited {code}" line of the installer log
// whose time is `since_ms` or later; none when there is no such line (only the log's end is read).
std::optional<std::string> installer_exit_code(const std::filesystem::path& installer_log, std::uint64_t since_ms);

}  // namespace kov::app
