/*
 * Polls a console job until its reply says done, error or cancelled. After each wait it fetches
 * job_path of the job's id again and raises the progress a step. The starting reply is checked
 * before any wait, so a job that is already done returns at once.
 */
#include "cloud/job_poll.hpp"
#include "kov/core/try.hpp"

#include <algorithm>
#include <string>
#include <thread>

namespace kov::engines::cloud {
namespace {

// The wait between two looks at the job, cut short by the cancel flag.
void sleep_unless_cancelled(std::chrono::milliseconds wait, const CancelFlag& cancel) {
  // Sleeping in slices of at most 50 ms lets a set flag be noticed within about that time.
  constexpr std::chrono::milliseconds kSlice{50};
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!cancel.is_set()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    std::this_thread::sleep_for(std::min(left, kSlice));
  }
}

}  // namespace

[[nodiscard]] std::expected<Json, EngineError> poll_cloud_job(const CloudClient& client, Json reply,
                                                              const CancelFlag& cancel, const ProgressFn& progress,
                                                              const PollSleep& sleep) {
  // Starting at 0.2 makes the first report 0.23; each poll adds 0.03, and the 22nd poll reaches
  // the 0.85 cap.
  double fraction = 0.2;
  for (;;) {
    if (const std::string* state = json_text(reply, "state")) {
      if (*state == "error" || *state == "cancelled") return std::unexpected(job_failure_error(reply));
      if (*state == "done") {
        if (progress) progress(0.9);
        return reply;
      }
    }
    const std::string* id = json_text(reply, "job_id");
    if (id == nullptr) return std::unexpected(EngineError::failed("Kov returned no job"));
    // The id is copied because the next GET replaces `reply`, which owns the text `id` points
    // into.
    const std::string job_id = *id;

    if (sleep) {
      sleep(kJobPollInterval);
    } else {
      sleep_unless_cancelled(kJobPollInterval, cancel);
    }
    // The flag is checked after either kind of sleep, so a cancel set during an injected sleep is
    // still seen; the job is deleted on the service before Cancelled is returned.
    if (cancel.is_set()) {
      cancel_console_job(client, job_id);
      return std::unexpected(EngineError::cancelled());
    }
    fraction = std::min(fraction + 0.03, 0.85);
    if (progress) progress(fraction);

    reply = KOV_TRY(console_get(client, job_path(job_id)));
  }
}

}  // namespace kov::engines::cloud
