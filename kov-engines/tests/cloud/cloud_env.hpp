#pragma once
// The environment a cloud test hands the account store and the console client: a table of its own,
// with HOME at a private folder and nothing else set until the test sets it.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "kov/engines/user_places.hpp"
#include "test_support.hpp"

namespace kov::test {

class CloudEnv {
 public:
  CloudEnv() { vars_["HOME"] = home_dir_.path().string(); }
  CloudEnv(const CloudEnv&) = delete;
  CloudEnv& operator=(const CloudEnv&) = delete;

  const std::filesystem::path& home() const { return home_dir_.path(); }
  // Where the account file lives with only HOME set.
  std::filesystem::path account_file() const { return home() / ".config/kov-convert/account.json"; }

  // Sets a variable (an empty value too), or unsets it with none.
  CloudEnv& set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      vars_[name] = *value;
    else
      vars_.erase(name);
    return *this;
  }

  // The table as an environment, read as it is at each lookup; valid while this object lives.
  engines::EnvLookup lookup() const {
    return [this](const char* name) -> std::optional<std::string> {
      const auto it = vars_.find(name);
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
  }

 private:
  TempDir home_dir_;
  std::map<std::string, std::string> vars_;
};

}  // namespace kov::test
