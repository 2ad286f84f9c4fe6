#pragma once
// A Speak or Transcribe drop parked while nobody is signed in, waiting for the browser sign-in to
// finish. At most one: a newer drop replaces it. It lives in memory only.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobs/job.hpp"
#include "kov/core/action.hpp"

namespace kov::app {

class PendingCloudAction {
 public:
  // Parks the job in place of whatever was parked before (that one is dropped silently).
  void park(Job job);
  // Takes the parked job out and hands it (or none) to `use` while the lock is still held, so a
  // newer drop cannot slip in between. `use` may take the toast's lock, nothing that leads back here.
  template <class Use>
  void take_and(Use&& use) {
    std::lock_guard lock(mutex_);
    std::optional<Job> parked = std::exchange(parked_, std::nullopt);
    std::forward<Use>(use)(std::move(parked));
  }
  // Takes the parked job out (none when nothing is parked).
  std::optional<Job> take();

 private:
  // Guards parked_. Order: this lock before the toast's lock (a finished sign-in submits the job
  // or shows its toast while holding it); held only to swap or take the value otherwise.
  std::mutex mutex_;
  std::optional<Job> parked_;
};

// What a Speak or Transcribe drop becomes: the action carries the stored speech language (none
// clears any language it had). Signed in: the job to queue now. Signed out: the job is parked and
// nothing is returned; the caller tells the user and starts the sign-in.
std::optional<Job> gate_cloud_drop(PendingCloudAction& pending, std::vector<std::filesystem::path> files,
                                   core::Action action, std::optional<std::string> stored_language, bool signed_in);

}  // namespace kov::app
