/*
 * Turns the browser's callback address into an account: an error parameter ends the sign-in with a
 * message; otherwise the code parameter and the verifier go to the cloud exchange.
 */
#include "account/sign_in_exchange.hpp"

#include <fmt/format.h>

#include "account/query_param.hpp"

namespace kov::app {

using namespace kov::engines;

[[nodiscard]] std::expected<cloud::Account, EngineError> exchange_sign_in_code(std::string_view address,
                                                                               std::string_view verifier,
                                                                               const EnvLookup& env,
                                                                               const HttpLimits& limits) {
  // An error wins over any code in the same address, and "cancelled" gets its own message.
  if (const auto error = query_param(address, "error")) {
    if (*error == "cancelled") return std::unexpected(EngineError::message("Sign-in cancelled"));
    return std::unexpected(EngineError::message(fmt::format("Google sign-in failed ({})", *error)));
  }
  const auto code = query_param(address, "code");
  if (!code) return std::unexpected(EngineError::message("Google sign-in returned no code"));
  return cloud::exchange_sign_in_code(*code, verifier, env, limits);
}

}  // namespace kov::app
