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

}  // namespace kov::test
