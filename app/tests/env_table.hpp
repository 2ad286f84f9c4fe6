#pragma once
// An environment given as a table, for the code that reads variables through an EnvLookup: a name
// in the table is set (an empty value too), any other is not.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/log_line.hpp"

namespace kov::test {

using EnvLookupMap = std::map<std::string, std::string>;

inline app::EnvLookup env_of(EnvLookupMap vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A table a test changes as it goes; what it hands out reads the table as it is at each lookup.
// Changed on the test's thread only, while nothing else reads it.
class EnvTable {
 public:
  EnvTable() = default;
  explicit EnvTable(EnvLookupMap vars) : vars_(std::move(vars)) {}
  EnvTable(const EnvTable&) = delete;
  EnvTable& operator=(const EnvTable&) = delete;

  // Sets a variable (an empty value too), or unsets it with none.
  EnvTable& set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      vars_[name] = *value;
    else
      vars_.erase(name);
    return *this;
  }

  // Valid while the table lives.
  app::EnvLookup lookup() const {
    return [this](const char* name) -> std::optional<std::string> {
      auto it = vars_.find(name);
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
  }

 private:
  EnvLookupMap vars_;
};

}  // namespace kov::test
