#include "kov/engines/child_environment.hpp"

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

extern char** environ;

namespace kov::engines {

namespace {

// Variables no child is given, each with its "=".
constexpr std::string_view kWithheld[] = {"KOV_CONSOLE_KEY="};

bool withheld(std::string_view entry) {
  for (const std::string_view prefix : kWithheld) {
    if (entry.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

EnvLookup withdraw_secrets_from_environment() {
  std::map<std::string, std::optional<std::string>, std::less<>> kept;
  for (const std::string_view entry : kWithheld) {
    const std::string name(entry.substr(0, entry.size() - 1));
    kept[name] = process_env(name.c_str());
    ::unsetenv(name.c_str());
  }
  return [kept = std::move(kept)](const char* name) -> std::optional<std::string> {
    if (const auto it = kept.find(std::string_view(name)); it != kept.end()) return it->second;
    return process_env(name);
  };
}

std::vector<char*> child_environment() {
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!withheld(*e)) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

}  // namespace kov::engines
