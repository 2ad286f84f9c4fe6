/*
 * Keeps the console account, a token and a user name, in account.json in the user's account
 * folder, and lets the environment supply it instead. read_account takes KOV_CONSOLE_KEY, and
 * KOV_USER if set, before it looks at the file. It reads the file through read_own_file, capped at
 * 64 KiB, and parses it with parse_account_file. save_account writes account_file_text through
 * replace_own_file, and delete_account and remove_account_leftovers clear the file and its
 * temporaries. Each call does nothing when no account folder can be worked out.
 */
#include "cloud/account_store.hpp"

#include "kov/engines/user_places.hpp"

#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "cloud/cloud_text.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/own_folder.hpp"

namespace kov::engines::cloud {

using namespace kov::core;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kAccountFileName = "account.json";
// A token and a user name take a few hundred bytes; nothing this long is an account, and reading
// it whole would only cost memory and time at every start.
constexpr std::uint64_t kMaxAccountFile = 64 * 1024;

// Derived afresh from user_places on each call, so it follows whatever the lookup returns at that
// time.
std::optional<fs::path> config_folder(const EnvLookup& env) { return user_places(env).account_folder; }

// The user a console key names: the text between the prefix and the next underscore, when that
// text is not empty and something follows the underscore.
std::string user_of_key(std::string_view key) {
  // Examples: "kovk_alice_s3cret" gives "alice". "kovk__x", "kovk_alice_", "kovk_alice" and any
  // key without the prefix give "owner".
  if (key.substr(0, kConsoleKeyPrefix.size()) != kConsoleKeyPrefix) return "owner";
  const std::string_view rest = key.substr(kConsoleKeyPrefix.size());
  const auto underscore = rest.find('_');
  if (underscore == std::string_view::npos || underscore == 0 || underscore + 1 == rest.size()) return "owner";
  return std::string(rest.substr(0, underscore));
}

std::optional<Account> account_from_environment(const EnvLookup& env) {
  const auto key = env_text(env, "KOV_CONSOLE_KEY");
  if (!key) return std::nullopt;
  // The key is trimmed; a blank key counts as unset, so the file is read instead.
  const std::string token(trim_unicode_white(*key));
  if (token.empty()) return std::nullopt;
  // A set KOV_USER replaces the user named in the key and is taken untrimmed.
  if (auto user = env_text(env, "KOV_USER")) return Account{token, std::move(*user)};
  return Account{token, user_of_key(token)};
}

}  // namespace

std::optional<Account> parse_account_file(std::string_view bytes) {
  // The JSON reader would skip a byte-order mark; the stored form never has one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  int tokens = 0;
  int users = 0;
  // The parsed object keeps one value per key, so duplicates can only be seen during parsing. Only
  // keys at depth 1 are counted, so a "token" inside a nested object does not count.
  const json::parser_callback_t count_members = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      if (parsed.get_ref<const std::string&>() == "token") ++tokens;
      if (parsed.get_ref<const std::string&>() == "user") ++users;
    }
    return true;
  };
  // With exceptions off, malformed JSON yields a discarded value rather than throwing.
  const json value = json::parse(bytes, count_members, false);
  if (value.is_discarded()) return std::nullopt;
  if (value.is_array()) {
    if (value.size() != 2 || !value[0].is_string() || !value[1].is_string()) return std::nullopt;
    return Account{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  // Exactly one "token" and one "user" key were counted, so both finds below land on a member.
  if (!value.is_object() || tokens != 1 || users != 1) return std::nullopt;
  const auto token = value.find("token");
  const auto user = value.find("user");
  if (!token->is_string() || !user->is_string()) return std::nullopt;
  return Account{token->get<std::string>(), user->get<std::string>()};
}

// The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing, so any account
// can be written.
std::string account_file_text(const Account& account) {
  // Two members in this order, whatever the JSON library's own key order.
  return "{\"token\":" + json(account.token).dump(-1, ' ', false, json::error_handler_t::replace) +
         ",\"user\":" + json(account.user).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

std::optional<fs::path> account_file_path(const EnvLookup& env) {
  auto folder = config_folder(env);
  if (!folder) return std::nullopt;
  return *folder / kAccountFileName;
}

std::expected<std::optional<Account>, OwnFileError> read_account(const EnvLookup& env) {
  // An account from the environment wins, and the file is then not read at all.
  if (auto from_env = account_from_environment(env)) return from_env;
  const auto folder = config_folder(env);
  if (!folder) return std::nullopt;
  // Read errors pass up to the caller. When read_own_file yields no bytes, there is no account.
  const auto bytes = KOV_TRY(read_own_file(*folder, kAccountFileName, kMaxAccountFile));
  if (!bytes) return std::nullopt;
  return parse_account_file(*bytes);
}

// Any read error counts the same as having no account.
std::optional<Account> load_account(const EnvLookup& env) { return read_account(env).value_or(std::nullopt); }

[[nodiscard]] std::expected<void, EngineError> save_account(const Account& account, const EnvLookup& env) {
  const auto folder = config_folder(env);
  if (!folder) return std::unexpected(EngineError::failed("no config folder"));
  if (auto saved = replace_own_file(*folder, kAccountFileName, account_file_text(account)); !saved)
    return std::unexpected(EngineError::failed(saved.error().text()));
  return {};
}

// With no folder there is nothing to remove, and the count is zero.
std::expected<int, OwnFileError> remove_account_leftovers(const EnvLookup& env) {
  const auto folder = config_folder(env);
  if (!folder) return 0;
  return remove_own_temporaries(*folder, kAccountFileName);
}

std::expected<void, OwnFileError> delete_account(const EnvLookup& env) {
  const auto folder = config_folder(env);
  if (!folder) return {};
  const auto dir = open_own_folder(*folder, MissingFolder::Fail);
  // A missing folder holds no account, so deleting succeeds.
  if (!dir && dir.error() == std::errc::no_such_file_or_directory) return {};
  if (!dir) return std::unexpected(OwnFileError{*folder, dir.error()});
  std::optional<OwnFileError> not_removed;
  // An already missing file counts as deleted. Temporaries are removed even when the unlink
  // failed, but that unlink error is reported before any error from removing them.
  if (::unlinkat(dir->get(), kAccountFileName, 0) != 0 && errno != ENOENT)
    not_removed = OwnFileError{*folder / kAccountFileName, errno_code(errno)};
  const auto leftovers = remove_own_temporaries(*folder, kAccountFileName);
  if (not_removed) return std::unexpected(*not_removed);
  if (!leftovers) return std::unexpected(leftovers.error());
  return {};
}

}  // namespace kov::engines::cloud
