#include "account/sign_in_start.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "account/pkce.hpp"
#include "base/log_line.hpp"

namespace kov::app {

namespace {

// The redirect as a query value: ":" and "/" escaped, nothing else needs it.
std::string escaped_redirect() {
  std::string out;
  for (const char c : kSignInRedirect) {
    if (c == ':')
      out += "%3A";
    else if (c == '/')
      out += "%2F";
    else
      out += c;
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string sign_in_start_url(std::string_view base_url, std::string_view verifier, std::string_view state) {
  // Base64url values need no escaping.
  return fmt::format("{}/v1/kov/auth/google/start?redirect_uri={}&code_challenge={}&state={}", base_url,
                     escaped_redirect(), pkce_challenge(verifier), state);
}

void PendingSignIn::replace(Secrets secrets) {
  std::lock_guard lock(mutex_);
  pending_ = std::move(secrets);
}

[[nodiscard]] std::expected<std::string, PendingSignIn::Refusal> PendingSignIn::take_verifier(
    const std::optional<std::string>& callback_state) {
  std::lock_guard lock(mutex_);
  if (!pending_) return std::unexpected(Refusal::NonePending);
  // Any page can open a kovconvert:// address; only the service's return carries our state.
  if (!callback_state || !same_secret(*callback_state, pending_->state)) return std::unexpected(Refusal::WrongState);
  std::string verifier = std::move(pending_->verifier);
  pending_.reset();
  return verifier;
}

bool PendingSignIn::pending() const {
  std::lock_guard lock(mutex_);
  return pending_.has_value();
}

void start_sign_in(PendingSignIn& pending, std::string_view base_url, const OpenBrowser& open_browser,
                   const EnvLookup& environment) {
  auto verifier = new_pkce_verifier();
  auto state = new_sign_in_state();
  if (!verifier || !state) {
    log_line(environment, "sign-in: could not start: " + (verifier ? state.error() : verifier.error()));
    return;
  }
  const std::string address = sign_in_start_url(base_url, *verifier, *state);
  pending.replace({std::move(*verifier), std::move(*state)});
  log_line(environment, "sign-in: opening browser");
  // Not opened: nothing to tell; the tray's account item starts the sign-in again.
  open_browser(address);
}

}  // namespace kov::app
