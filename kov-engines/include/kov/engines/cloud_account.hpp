#pragma once
// The console service as the program sees it: who is signed in (the account store), where the
// service is, the day's usage for the tray menu, and the browser sign-in's token exchange. The
// speech work itself stays inside the engines, behind convert_file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kov/engines/engine_error.hpp"
#include "kov/engines/http_agent.hpp"
#include "kov/engines/own_folder.hpp"
#include "kov/engines/user_places.hpp"

namespace kov::engines::cloud {

// ---- the account store: nothing is kept in memory; every call reads the environment it is given
// and the file afresh, so a sign-in, a sign-out or a changed environment takes effect at the next
// call. Nothing here logs.

struct Account {
  std::string token;  // bearer token of a browser sign-in, or a console key: a secret, never logged or shown
  std::string user;   // sent as x-kov-user
  friend bool operator==(const Account&, const Account&) = default;
};

// The environment's account when KOV_CONSOLE_KEY holds more than white space (its user from
// KOV_USER, else named in the key, else "owner"), else the one in "account.json"; none (signed
// out) whenever neither gives one, silently.
std::optional<Account> load_account(const EnvLookup& env);

// The same, and why "account.json" was refused when it was: it is read only from the configuration
// folder of this user's, and only as a regular file of this user's (never through a link, never
// waiting on a FIFO), and only up to 64 KiB ("is too large"). A missing file, or one that does not
// parse, is simply none.
std::expected<std::optional<Account>, OwnFileError> read_account(const EnvLookup& env);

// "account.json" in the first configuration folder whose variable is set: $APPDATA/KovConvert,
// $XDG_CONFIG_HOME/kov-convert, $HOME/.config/kov-convert. None without any of the three.
std::optional<std::filesystem::path> account_file_path(const EnvLookup& env);

// Writes the account through a private temporary of its own renamed over the stored file
// (replace_own_file: missing folders are made private, a folder of another user's is refused).
// Failed "no config folder", or Failed with what was refused and why.
[[nodiscard]] std::expected<void, EngineError> save_account(const Account& account, const EnvLookup& env);

// Removes "account.json" from a configuration folder of this user's, and with it every copy of the
// token that an unfinished save left beside it (remove_account_leftovers). An environment key stays
// in force. Nothing to remove (no folder, no file) is no error; else what could not be removed and
// why (the file itself first), for the caller to tell: the token is still on disk then.
[[nodiscard]] std::expected<void, OwnFileError> delete_account(const EnvLookup& env);

// The copies alone: ".account.json." and 16 hex digits, the temporaries of saves killed before they
// were renamed into place (remove_own_temporaries). The number removed, or why not.
[[nodiscard]] std::expected<int, OwnFileError> remove_account_leftovers(const EnvLookup& env);

// ---- the console service

// Used when KOV_CONSOLE_URL is unset (or not UTF-8).
inline constexpr std::string_view kDefaultConsoleUrl = "https://console.kovconvert.com";

// How the service's silence is told: "{} did not answer".
inline constexpr std::string_view kConsoleName = "the console";

// KOV_CONSOLE_URL as set (an empty value too), else the service's own address; trailing slashes
// removed. Read afresh on every call.
std::string console_base_url(const EnvLookup& env);

// One piece of work with the service for one account: made per job or usage refresh, then dropped.
struct CloudClient {
  CloudClient(Account who, std::string base, HttpAgent http)
      : account(std::move(who)), base_url(std::move(base)), agent(http) {}

  Account account;
  std::string base_url;  // never ends in "/"
  HttpAgent agent;       // cloud_http_agent: every status comes back as a reply
  // The time rules of its requests: a GET is bounded whole by `total`; uploads, speech requests and
  // artifacts, whose length is not ours to know, by the connect and stall rules only.
  HttpLimits limits = kReplyLimits;
  // The batch's flag when the client works for a job: setting it ends the request under way.
  std::optional<CancelFlag> cancel;
};

// The client for an account, at the console address of `env`.
CloudClient make_cloud_client(Account account, const EnvLookup& env);

// ---- the account's calls

// GET "/v1/kov/me" turned into the usage line; the request's failure as it is.
[[nodiscard]] std::expected<std::string, EngineError> fetch_me(const CloudClient& client);

// The end of the browser sign-in: POST {"code","code_verifier"} to "/v1/kov/auth/token" at the
// console address of `env`, without any account header, within `limits`, never redirected to
// another address: the console's reply errors as they are ("the console did not answer" for a
// silent one), a reply without string `token` and `user` (or with control characters in either):
// Failed "Kov sign-in returned no token".
[[nodiscard]] std::expected<Account, EngineError> exchange_sign_in_code(std::string_view code,
                                                                        std::string_view verifier, const EnvLookup& env,
                                                                        const HttpLimits& limits = kReplyLimits);

}  // namespace kov::engines::cloud
