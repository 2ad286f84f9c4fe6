#include "cloud/cloud_text.hpp"

#include "kov/core/lossy_text.hpp"
#include "kov/core/utf8.hpp"

namespace kov::engines::cloud {

using namespace kov::core;

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) at += next_code_point(text.substr(at)).length;
  return text.substr(0, at);
}

std::optional<std::string> env_text(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace kov::engines::cloud
