/*
 * Reads environment values for the cloud code, passing on only valid UTF-8 ones.
 */
#include "cloud/cloud_text.hpp"

#include <cstdlib>

#include "kov/core/lossy_text.hpp"

namespace kov::engines::cloud {

using namespace kov::core;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace kov::engines::cloud
