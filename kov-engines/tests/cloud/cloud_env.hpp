#pragma once
// The environment a cloud test hands the account store and the console client: a table of its own,
// with HOME at a private folder and nothing else set until the test sets it.

#include <filesystem>
#include <optional>
#include <string>

#include "env_table.hpp"
#include "kov/engines/user_places.hpp"
#include "test_support.hpp"

namespace kov::test {

class CloudEnv {
 public:
  CloudEnv() { table_.set("HOME", home_dir_.path().string()); }
  CloudEnv(const CloudEnv&) = delete;
  CloudEnv& operator=(const CloudEnv&) = delete;

  const std::filesystem::path& home() const { return home_dir_.path(); }
  // Where the account file lives with only HOME set.
  std::filesystem::path account_file() const { return home() / ".config/kov-convert/account.json"; }

  // Sets a variable (an empty value too), or unsets it with none.
  CloudEnv& set(const std::string& name, const std::optional<std::string>& value) {
    table_.set(name, value);
    return *this;
  }

  // The table as an environment, read as it is at each lookup; valid while this object lives.
  engines::EnvLookup lookup() const { return table_.lookup(); }

 private:
  TempDir home_dir_;
  EnvTable table_;
};

}  // namespace kov::test
