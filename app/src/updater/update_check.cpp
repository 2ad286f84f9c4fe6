#include "updater/update_check.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "base/debug_text.hpp"
#include "kov/core/try.hpp"
#include "updater/install_attempt.hpp"
#include "updater/update_feed.hpp"
#include "updater/update_switch.hpp"
#include "updater/version_numbers.hpp"

namespace kov::app {

using namespace kov::engines;

namespace {

std::uint64_t millis_of(std::chrono::system_clock::time_point t) { return millis_since_epoch(t); }

// The downloaded setup program while the check still may hand it over: removed when the check
// ends without doing so, so that it does not wait in the temporary folder for the next start. (Its
// folder is this run's private one: the name reaches nothing else.)
class DownloadedSetup {
 public:
  explicit DownloadedSetup(std::filesystem::path path) : path_(std::move(path)) {}
  DownloadedSetup(const DownloadedSetup&) = delete;
  DownloadedSetup& operator=(const DownloadedSetup&) = delete;
  ~DownloadedSetup() {
    if (!handed_over_) (void)::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }
  // The hand-over runs it once this program has ended: it stays.
  void handed_over() { handed_over_ = true; }

 private:
  std::filesystem::path path_;
  bool handed_over_ = false;
};

// Why a check failed. Its failures are of the kind Failed, whose display text would call the check a
// conversion ("Conversion failed: ..."): the log gives the reason alone.
std::string failure_reason(const EngineError& error) {
  return error.kind == EngineError::Kind::Failed ? error.text : error.display();
}

}  // namespace

[[nodiscard]] std::expected<void, EngineError> UpdateChecker::check_and_install_update() {
  const std::string& current = host_.running_version;
  const Latest latest = KOV_TRY(fetch_update_feed(update_feed_url(host_.getenv), host_.feed_limits));
  if (!is_newer_version(latest.version, current) || !latest.installer) return {};
  // The version becomes part of a file name: nothing but plain version characters may get there.
  if (!is_file_name_safe_version(latest.version)) {
    return std::unexpected(EngineError::failed(fmt::format("unusable version text {}", debug_quoted(latest.version))));
  }
  if (rests_after_failed_install(latest.version)) return {};

  host_.log(fmt::format("update: {} → {}, downloading", current, latest.version));
  DownloadedSetup setup(
      KOV_TRY(download_setup_program(folder_, *latest.installer, latest.version, host_.setup_limits)));
  Handover handover{-1, setup.path(), installer_log_path(host_.getenv), {}};
  for (;;) {
    wait_until_no_job_pending();
    handover.executable = KOV_TRY(host_.executable());
    // Once the script runs its wait has begun, so this is the last moment to go back: a job that
    // arrived since the count read zero would otherwise end with the program.
    if (host_.pending_jobs() == 0) break;
  }
  // The record is what keeps a setup that changes nothing from running again at every start: an
  // attempt that cannot be recorded is not made, and that version rests as after a failed install.
  const InstallAttempt attempt{latest.version, millis_of(host_.wall_clock()), false};
  if (auto recorded = save_install_attempt(attempt, host_.getenv); !recorded) {
    host_.log(fmt::format("update: {} not installed: the record of the attempt cannot be saved: {}", latest.version,
                          log_safe(recorded.error())));
    unrecorded_ = attempt;
    return {};
  }
  const auto program_end = host_.program_end();
  if (!program_end) {
    forget_install_attempt(host_.getenv);  // nothing was handed over
    return std::unexpected(program_end.error());
  }
  handover.program_end = program_end->watch();
  if (auto started = start_handover(handover); !started) {
    forget_install_attempt(host_.getenv);  // nothing was handed over
    return std::unexpected(started.error());
  }
  setup.handed_over();
  host_.log(fmt::format("update: installing {}", latest.version));
  host_.exit_app(0);
  return {};
}

bool UpdateChecker::rests_after_failed_install(const std::string& version) {
  const std::uint64_t now = millis_of(host_.wall_clock());
  const auto resting = [now](const InstallAttempt& attempt) {
    const auto rest = static_cast<std::uint64_t>(std::chrono::milliseconds(kFailedVersionRest).count());
    // A clock set back before the attempt ends the rest: at worst one more try, which starts a new one.
    return now >= attempt.at_ms && now - attempt.at_ms < rest;
  };
  // Already logged when it was not made.
  if (unrecorded_ && unrecorded_->version == version && resting(*unrecorded_)) return true;
  auto attempt = load_install_attempt(host_.getenv);
  if (!attempt || attempt->version != version || !resting(*attempt)) return false;
  if (!attempt->reported) {
    // The hand-over wrote the installer's exit code to the installer log after this program ended.
    const auto code = installer_exit_code(installer_log_path(host_.getenv), attempt->at_ms);
    host_.log(fmt::format("update: {} did not install (installer exited {})", version, code.value_or("unknown")));
    attempt->reported = true;
    // Not kept, it is said again at the next check: still no install.
    (void)save_install_attempt(*attempt, host_.getenv);
  }
  return true;
}

void UpdateChecker::wait_until_no_job_pending() {
  while (host_.pending_jobs() != 0) host_.clock.sleep_for(kPendingJobsStep);
}

void UpdateChecker::scheduled_check() {
  // The switch is read anew every period; a check already running is not interrupted.
  if (!auto_update_enabled(host_.getenv)) return;
  if (auto checked = check_and_install_update(); !checked)
    host_.log("update: check failed: " + log_safe(failure_reason(checked.error())));
}

void UpdateChecker::auto_update_loop() {
  host_.clock.sleep_for(kFirstCheckDelay);
  for (;;) {
    scheduled_check();
    host_.clock.sleep_for(kCheckPeriod);
  }
}

}  // namespace kov::app
