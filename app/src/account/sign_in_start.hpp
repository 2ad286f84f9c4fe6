#pragma once
// Starting the browser sign-in: a fresh PKCE verifier and state are kept as the pending sign-in,
// and the user's browser opens the console service's Google sign-in, which returns to the program
// through the deep link kSignInRedirect (account/auth_deep_link.hpp).

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth_deep_link.hpp"
#include "kov/engines/user_places.hpp"

namespace kov::app {

// Opens an address in the user's browser without waiting for it; false when it could not start.
using OpenBrowser = std::function<bool(const std::string& address)>;

// "{base}/v1/kov/auth/google/start?redirect_uri=kovconvert%3A%2F%2Fauth&code_challenge={}&state={}".
std::string sign_in_start_url(std::string_view base_url, std::string_view verifier, std::string_view state);

// The sign-in in progress: at most one; a new start replaces it, a matching callback takes it.
// Its values never leave memory and are never logged.
class PendingSignIn {
 public:
  struct Secrets {
    std::string verifier;
    std::string state;
  };
  enum class Refusal {
    NonePending,  // no sign-in was started, or its callback already came
    WrongState,   // the callback belongs to no sign-in of ours: the pending one stays
  };

  void replace(Secrets secrets);
  // The verifier of the pending sign-in, taken out, when the callback's state is the one it was
  // started with.
  [[nodiscard]] std::expected<std::string, Refusal> take_verifier(const std::optional<std::string>& callback_state);
  bool pending() const;

 private:
  // Guards pending_ only; held just to swap or take the value, never together with another lock.
  mutable std::mutex mutex_;
  std::optional<Secrets> pending_;
};

// Makes new secrets, stores them as the pending sign-in (dropping an earlier one) and opens the
// browser at the start address under `base_url`. A browser that cannot be opened is not reported:
// the user can start again from the tray. Logs to the log of `environment`.
void start_sign_in(PendingSignIn& pending, std::string_view base_url, const OpenBrowser& open_browser,
                   const engines::EnvLookup& environment);

}  // namespace kov::app
