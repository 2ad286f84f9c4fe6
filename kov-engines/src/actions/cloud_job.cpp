#include "actions/cloud_job.hpp"

#include <fmt/format.h>

#include "kov/core/actions.hpp"

namespace kov {

// No account can be signed in yet, so every job ends with the sign-in request for its action.
EngineResult run_cloud_job(const EngineJob& job) {
  return std::unexpected(EngineError::message(
      fmt::format("Sign in with Google from the Kov tray icon to use {}", action_title(job.action))));
}

}  // namespace kov
