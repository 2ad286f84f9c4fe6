#pragma once
// The periodic update check: 30 s after start and then every six hours, unless the user switched it
// off, read the feed; when it names a newer version with a setup program, download and verify it,
// wait until no job is pending, hand the installation over and ask the program to exit.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/log_line.hpp"
#include "kov/desktop/clock.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/http_agent.hpp"
#include "kov/engines/user_places.hpp"
#include "updater/install_attempt.hpp"
#include "updater/setup_download.hpp"
#include "updater/update_handover.hpp"

namespace kov::app {

inline constexpr std::chrono::seconds kFirstCheckDelay{30};
inline constexpr std::chrono::seconds kCheckPeriod{21600};
inline constexpr std::chrono::seconds kPendingJobsStep{5};
// A setup program is large and may come slowly, but its download still ends within the hour.
inline constexpr engines::HttpLimits kSetupLimits{std::chrono::seconds(15), std::chrono::seconds(30),
                                                  std::chrono::hours(1)};

// What the updater needs of the program it keeps current.
struct UpdateHost {
  desktop::Clock& clock;
  std::string running_version;                  // the package version as text
  std::function<std::uint64_t()> pending_jobs;  // the job queue's count of jobs not yet finished
  std::function<void(std::string_view)> log;    // the program's log
  std::function<void(int code)> exit_app;       // asks the application to exit
  EnvLookup getenv = engines::no_variables;     // the program's environment
  // The program's end, for the hand-over to wait on (ProgramEnd::of_this_process).
  std::function<std::expected<ProgramEnd, engines::EngineError>()> program_end = ProgramEnd::of_this_process;
  std::function<std::expected<std::filesystem::path, engines::EngineError>()> executable = running_executable;
  // The calendar, for what must hold across restarts (`clock` is the monotonic time of this run).
  std::function<std::chrono::system_clock::time_point()> wall_clock = std::chrono::system_clock::now;
  engines::HttpLimits feed_limits = engines::kReplyLimits;
  engines::HttpLimits setup_limits = kSetupLimits;
};

// One update thread's work. Lives as long as its thread, that is as long as the process.
class UpdateChecker {
 public:
  explicit UpdateChecker(UpdateHost host)
      : host_(std::move(host)), folder_(engines::user_places(host_.getenv).scratch_root) {}

  // One whole check. Success also when there is nothing to install; after a hand-over the
  // application has been asked to exit. A version handed to the installer less than a day ago that
  // is still newer than the running one did not install: its failure is logged once ("update:
  // {version} did not install (installer exited {code})") and it is not tried again that day.
  // A version whose attempt cannot be recorded is not handed over at all (it could not be told
  // from a new one at the next start, and would be installed again and again): logged once with
  // the reason, and left alone for a day. Every failure is Failed with its reason.
  [[nodiscard]] std::expected<void, engines::EngineError> check_and_install_update();

  // One period's work: the check unless the marker switches updating off, its failure logged.
  void scheduled_check();

  // The thread's body: the first wait, then scheduled_check every period. Never returns.
  [[noreturn]] void auto_update_loop();

 private:
  void wait_until_no_job_pending();
  // True when `version` went to the installer less than a day ago (and so did not install).
  bool rests_after_failed_install(const std::string& version);

  UpdateHost host_;
  SetupFolder folder_;
  // The last attempt that was not made because its record could not be saved: it rests like a
  // failed install, for this run.
  std::optional<InstallAttempt> unrecorded_;
};

}  // namespace kov::app
