#include "cloud/account_store.hpp"

#include "kov/engines/user_places.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "cloud/cloud_text.hpp"
#include "kov/core/lossy_text.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/whole_file.hpp"

namespace kov::engines::cloud {

using namespace kov::core;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<fs::path> config_folder(const EnvLookup& env) { return user_places(env).account_folder; }

// The user a console key names: the text between the prefix and the next underscore, when that
// text is not empty and something follows the underscore.
std::string user_of_key(std::string_view key) {
  if (key.substr(0, kConsoleKeyPrefix.size()) != kConsoleKeyPrefix) return "owner";
  const std::string_view rest = key.substr(kConsoleKeyPrefix.size());
  const auto underscore = rest.find('_');
  if (underscore == std::string_view::npos || underscore == 0 || underscore + 1 == rest.size()) return "owner";
  return std::string(rest.substr(0, underscore));
}

std::optional<Account> account_from_environment(const EnvLookup& env) {
  const auto key = env_text(env, "KOV_CONSOLE_KEY");
  if (!key) return std::nullopt;
  const std::string token(trim_unicode_white(*key));
  if (token.empty()) return std::nullopt;
  if (auto user = env_text(env, "KOV_USER")) return Account{token, std::move(*user)};
  return Account{token, user_of_key(token)};
}

[[nodiscard]] std::expected<void, EngineError> write_private_file(const fs::path& path, std::string_view bytes) {
  // A leftover temporary (or a link planted in its place) is removed first, so the file written
  // is always a fresh one that only the user can read.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(failed_from_errno(errno));
  // On disk before the rename, so a crash never leaves an empty account file in place.
  KOV_TRY(engines::write_private_file(path, bytes, {.sync = true}));
  return {};
}

}  // namespace

[[nodiscard]] std::expected<void, EngineError> make_private_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(failed_from_errno(errno));
  }
  return {};
}

std::optional<Account> parse_account_file(std::string_view bytes) {
  // The JSON reader would skip a byte-order mark; the stored form never has one.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  int tokens = 0;
  int users = 0;
  const json::parser_callback_t count_members = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      if (parsed.get_ref<const std::string&>() == "token") ++tokens;
      if (parsed.get_ref<const std::string&>() == "user") ++users;
    }
    return true;
  };
  const json value = json::parse(bytes, count_members, false);
  if (value.is_discarded()) return std::nullopt;
  if (value.is_array()) {
    if (value.size() != 2 || !value[0].is_string() || !value[1].is_string()) return std::nullopt;
    return Account{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  if (!value.is_object() || tokens != 1 || users != 1) return std::nullopt;
  const auto token = value.find("token");
  const auto user = value.find("user");
  if (!token->is_string() || !user->is_string()) return std::nullopt;
  return Account{token->get<std::string>(), user->get<std::string>()};
}

std::string account_file_text(const Account& account) {
  // Two members in this order, whatever the JSON library's own key order.
  return "{\"token\":" + json(account.token).dump(-1, ' ', false, json::error_handler_t::replace) +
         ",\"user\":" + json(account.user).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

std::optional<fs::path> account_file_path(const EnvLookup& env) {
  auto folder = config_folder(env);
  if (!folder) return std::nullopt;
  return *folder / "account.json";
}

std::optional<Account> load_account(const EnvLookup& env) {
  if (auto from_env = account_from_environment(env)) return from_env;
  const auto path = account_file_path(env);
  if (!path) return std::nullopt;
  const auto bytes = read_whole_file(*path);
  if (!bytes) return std::nullopt;
  return parse_account_file(*bytes);
}

[[nodiscard]] std::expected<void, EngineError> save_account(const Account& account, const EnvLookup& env) {
  const auto path = account_file_path(env);
  if (!path) return std::unexpected(EngineError::failed("no config folder"));
  if (auto made = make_private_folders(path->parent_path()); !made) return made;
  fs::path temporary = *path;
  temporary.replace_extension("tmp");
  auto saved = write_private_file(temporary, account_file_text(account));
  if (saved && ::rename(temporary.c_str(), path->c_str()) != 0) saved = std::unexpected(failed_from_errno(errno));
  // A failed save leaves nothing behind; the stored account, if any, is as it was.
  if (!saved) ::unlink(temporary.c_str());
  return saved;
}

void delete_account(const EnvLookup& env) {
  if (const auto path = account_file_path(env)) ::unlink(path->c_str());
}

}  // namespace kov::engines::cloud
