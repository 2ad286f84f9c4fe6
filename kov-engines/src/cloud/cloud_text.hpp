#pragma once
// Small text rules of the console protocol and the account store: which environment values count
// as text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kov::engines::cloud {

// The value of an environment variable when it is set and is UTF-8; none otherwise.
std::optional<std::string> env_text(const char* name);

}  // namespace kov::engines::cloud
