#pragma once
// The environment a cloud test runs in: every variable the account store and the console client
// read is cleared for the test's scope (and restored afterwards), HOME points at a private folder.

#include <optional>
#include <string>

#include "test_support.hpp"

namespace kov::test {

class CloudEnv {
 public:
  CloudEnv()
      : appdata_("APPDATA", std::nullopt),
        xdg_("XDG_CONFIG_HOME", std::nullopt),
        home_("HOME", home_dir_.path().string()),
        key_("KOV_CONSOLE_KEY", std::nullopt),
        user_("KOV_USER", std::nullopt),
        url_("KOV_CONSOLE_URL", std::nullopt) {}

  const std::filesystem::path& home() const { return home_dir_.path(); }
  // Where the account file lives with only HOME set.
  std::filesystem::path account_file() const { return home() / ".config/kov-convert/account.json"; }

 private:
  TempDir home_dir_;
  ScopedEnv appdata_, xdg_, home_, key_, user_, url_;
};

}  // namespace kov::test
