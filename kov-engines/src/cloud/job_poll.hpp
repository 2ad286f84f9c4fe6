#pragma once
// Following a console job from the reply that started it until it is done, has failed, or the
// batch is cancelled.

#include <chrono>
#include <expected>
#include <functional>

#include "cloud/console_client.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::engines::cloud {

inline constexpr std::chrono::milliseconds kJobPollInterval{1500};

// Waits between two looks at the job; the real one sleeps, tests count.
using PollSleep = std::function<void(std::chrono::milliseconds)>;

// The finished job ("done", progress 0.9). While the job runs: sleep 1.5 s (a set flag ends the
// sleep at once), stop with Cancelled after one DELETE when the flag is set, report 0.23, 0.26 ... up to 0.85, GET the
// job again. "error"/"cancelled": job_failure_error; a running reply without a text `job_id`: Failed "Kov returned no
// job"; a failed GET is returned as it is.
[[nodiscard]] std::expected<Json, EngineError> poll_cloud_job(const CloudClient& client, Json reply,
                                                              const CancelFlag& cancel, const ProgressFn& progress,
                                                              const PollSleep& sleep = {});

}  // namespace kov::engines::cloud
