/*
 * Keeps at most one parked cloud job under a mutex and decides, for each drop, whether its job
 * runs now or waits for sign-in.
 */
#include "account/pending_cloud_action.hpp"

#include "kov/core/actions.hpp"

namespace kov::app {

using namespace kov::core;

void PendingCloudAction::park(Job job) {
  std::lock_guard lock(mutex_);
  parked_ = std::move(job);
}

std::optional<Job> PendingCloudAction::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(parked_, std::nullopt);
}

std::optional<Job> gate_cloud_drop(PendingCloudAction& pending, std::vector<std::filesystem::path> files, Action action,
                                   std::optional<std::string> stored_language, bool signed_in) {
  // The language is fixed when the drop arrives, so a parked job keeps the language that was
  // stored then.
  Job job{std::move(files), action_with_language(std::move(action), std::move(stored_language))};
  if (signed_in) return job;
  pending.park(std::move(job));
  return std::nullopt;
}

}  // namespace kov::app
