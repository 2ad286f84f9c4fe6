#pragma once
// The account store: who is signed in to the console service. An account comes from the
// environment (KOV_CONSOLE_KEY, KOV_USER) when a key is set, else from "account.json" in the
// per-user configuration folder. Nothing is kept in memory: every call reads afresh, so a sign-in,
// a sign-out or a changed environment takes effect at the next call. Nothing here logs.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kov/engines/engine_error.hpp"

namespace kov {

struct Account {
  std::string token;  // bearer token of a browser sign-in, or a console key; a secret: never log it
  std::string user;   // sent as x-kov-user
  friend bool operator==(const Account&, const Account&) = default;
};

// The console service's key prefix. A key "kovk_{user}_{secret}" names its user.
inline constexpr std::string_view kConsoleKeyPrefix = "kovk_";

// The environment's account when KOV_CONSOLE_KEY holds more than white space, else the file's;
// none (signed out) whenever neither gives one, silently.
std::optional<Account> load_account();

// "account.json" in the first configuration folder whose variable is set: $APPDATA/KovConvert,
// $XDG_CONFIG_HOME/kov-convert, $HOME/.config/kov-convert. None without any of the three.
std::optional<std::filesystem::path> account_file_path();

// Writes the account through "account.tmp" (created fresh, mode 0600) renamed over the stored
// file; missing folders are created with mode 0700. Failed "no config folder", or Failed with the
// system's text.
std::expected<void, EngineError> save_account(const Account& account);

// Removes "account.json"; every failure is ignored. An environment key stays in force.
void delete_account();

// The file's two accepted forms: {"token": "...", "user": "..."} (any order, other members
// skipped, each of the two exactly once) or ["token", "user"]; JSON white space around the value.
std::optional<Account> parse_account_file(std::string_view bytes);

// The stored form: {"token":"...","user":"..."}, compact, no final line feed.
std::string account_file_text(const Account& account);

}  // namespace kov
