#pragma once
// The console service as the program sees it: who is signed in (the account store), where the
// service is, the day's usage for the tray menu, and the pieces the browser sign-in's token
// exchange is made of (sending one request the redirect-safe way and judging the reply). The
// speech work itself stays inside the engines, behind convert_file.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kov/engines/engine_error.hpp"
#include "kov/engines/http_agent.hpp"

namespace kov::engines::cloud {

// ---- the account store: nothing is kept in memory; every call reads the environment and the file
// afresh, so a sign-in, a sign-out or a changed environment takes effect at the next call. Nothing
// here logs.

struct Account {
  std::string token;  // bearer token of a browser sign-in, or a console key: a secret, never logged or shown
  std::string user;   // sent as x-kov-user
  friend bool operator==(const Account&, const Account&) = default;
};

// The environment's account when KOV_CONSOLE_KEY holds more than white space (its user from
// KOV_USER, else named in the key, else "owner"), else the one in "account.json"; none (signed
// out) whenever neither gives one, silently.
std::optional<Account> load_account();

// "account.json" in the first configuration folder whose variable is set: $APPDATA/KovConvert,
// $XDG_CONFIG_HOME/kov-convert, $HOME/.config/kov-convert. None without any of the three.
std::optional<std::filesystem::path> account_file_path();

// Writes the account through "account.tmp" (created fresh, mode 0600) renamed over the stored
// file; missing folders are created with mode 0700. Failed "no config folder", or Failed with the
// system's text.
[[nodiscard]] std::expected<void, EngineError> save_account(const Account& account);

// Removes "account.json"; every failure is ignored. An environment key stays in force.
void delete_account();

// mkdir -p for the per-user configuration folders: every folder made is private to the user (mode
// 0700); folders that exist are left as they are. Failed with the system's text.
[[nodiscard]] std::expected<void, EngineError> make_private_folders(const std::filesystem::path& folder);

// ---- the console service

// Console replies and request bodies: objects keep their keys in ascending byte order.
using Json = nlohmann::json;

// Used when KOV_CONSOLE_URL is unset (or not UTF-8).
inline constexpr std::string_view kDefaultConsoleUrl = "https://console.kovconvert.com";

// How the service's silence is told: "{} did not answer".
inline constexpr std::string_view kConsoleName = "the console";

// KOV_CONSOLE_URL as set (an empty value too), else the service's own address; trailing slashes
// removed. Read afresh on every call.
std::string console_base_url();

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

CloudClient make_cloud_client(Account account);

// A console reply is read up to 64 MiB.
inline constexpr std::uint64_t kConsoleReplyLimit = 64ull * 1024 * 1024;

// Why an exchange gave no reply to judge: no reply at all (address, connection, TLS, protocol, a
// refused redirect), a reply whose body could not be read whole (the limit included), a console
// that let a time limit pass, or the caller's cancel.
struct ConsoleFailure {
  enum class Stage : std::uint8_t { Transport, Body, Silent, Cancelled };
  Stage stage = Stage::Transport;
  std::string text;  // the HTTP client's description
  friend bool operator==(const ConsoleFailure&, const ConsoleFailure&) = default;
};

using ConsoleOutcome = std::expected<HttpReply, ConsoleFailure>;

// Whether a 307 or 308 may carry the request's body on to another origin. The sign-in's body is
// its secret (the code and the verifier): it goes nowhere but where it was sent.
enum class BodyAcrossOrigins : std::uint8_t { Resend, Refuse };

// Sends the request with exactly its own headers and reads the whole reply. Redirects are followed
// (at most ten, to https only) one hop at a time: a hop to another origin drops Authorization,
// x-kov-user and Cookie; 301, 302 and 303 turn a POST into a GET without body (303 any method).
// The request's limits bound the exchange, redirects included.
[[nodiscard]] ConsoleOutcome receive_console_reply(const HttpAgent& agent, HttpRequest request,
                                                   std::uint64_t body_limit = kConsoleReplyLimit,
                                                   BodyAcrossOrigins body_across = BodyAcrossOrigins::Resend);

// A 2xx reply's JSON value (null, empty or not JSON: Failed "Kov sent an unexpected reply");
// otherwise the error the user reads: "Kov unreachable: {}", the sign-in, account, size, minutes,
// busy and capacity texts by status and code, "Kov: {}" for a failed job, "Kov error {}: {}".
[[nodiscard]] std::expected<Json, EngineError> parse_console_reply(const ConsoleOutcome& outcome);

// Compact JSON, keys in ascending order, as every request body is written; text that is not UTF-8
// is replaced rather than refused.
std::string compact_json(const Json& value);

// ---- usage

// GET "/v1/kov/me" turned into the usage line; the request's failure as it is.
[[nodiscard]] std::expected<std::string, EngineError> fetch_me(const CloudClient& client);

// "No daily limit", or "Today: Speak {used} of {limit} min · Text {used} of {limit} min" with 800
// characters of Speak and 60 seconds of Transcribe to the minute (used rounded up, limits down).
std::string quota_summary(const Json& reply);

}  // namespace kov::engines::cloud
