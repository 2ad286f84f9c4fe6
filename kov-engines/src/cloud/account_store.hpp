#pragma once
// The account store's file format and the console key's form; the store's calls are public
// (kov/engines/cloud_account.hpp).

#include <optional>
#include <string>
#include <string_view>

#include "kov/engines/cloud_account.hpp"

namespace kov::engines::cloud {

// The console service's key prefix. A key "kovk_{user}_{secret}" names its user.
inline constexpr std::string_view kConsoleKeyPrefix = "kovk_";

// The file's two accepted forms: {"token": "...", "user": "..."} (any order, other members
// skipped, each of the two exactly once) or ["token", "user"]; JSON white space around the value.
std::optional<Account> parse_account_file(std::string_view bytes);

// The stored form: {"token":"...","user":"..."}, compact, no final line feed.
std::string account_file_text(const Account& account);

}  // namespace kov::engines::cloud
