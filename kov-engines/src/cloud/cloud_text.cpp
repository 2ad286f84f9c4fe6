#include "cloud/cloud_text.hpp"

#include "kov/core/lossy_text.hpp"

namespace kov::engines::cloud {

using namespace kov::core;

std::optional<std::string> env_text(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace kov::engines::cloud
