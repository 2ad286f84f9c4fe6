#include "actions/cloud_job.hpp"

#include <fmt/format.h>

#include "kov/core/actions.hpp"

namespace kov {

// No account can be signed in yet, so every job ends with the sign-in request for its action.
std::expected<void, EngineError> run_cloud_job(const EngineEnv&, const std::filesystem::path&, const Action& action,
                                               const std::filesystem::path&, const CancelFlag&, const ProgressFn&) {
  return std::unexpected(
      EngineError::message(fmt::format("Sign in with Google from the Kov tray icon to use {}", action_title(action))));
}

}  // namespace kov
