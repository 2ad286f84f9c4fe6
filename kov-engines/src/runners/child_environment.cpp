#include "kov/engines/child_environment.hpp"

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

std::vector<char*> child_environment() {
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (!withheld(*e)) env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

}  // namespace kov::engines
