#pragma once
// The end of the browser sign-in: the code of the callback address and the PKCE verifier go to the
// console service, which answers with the account's token and user.

#include <expected>
#include <string_view>

#include "kov/engines/cloud_account.hpp"
#include "kov/engines/engine_error.hpp"

namespace kov::app {

// The callback's `error` ("cancelled": Message "Sign-in cancelled", else Message "Google sign-in
// failed ({})") wins over its `code`; no code: Message "Google sign-in returned no code". Otherwise
// the code and verifier are exchanged with cloud::exchange_sign_in_code at the console of `env`.
[[nodiscard]] std::expected<engines::cloud::Account, engines::EngineError> exchange_sign_in_code(
    std::string_view address, std::string_view verifier, const engines::EnvLookup& env,
    const engines::HttpLimits& limits = engines::kReplyLimits);

}  // namespace kov::app
