#pragma once
// Small text rules of the console protocol and the account store: which environment values count
// as text, and messages cut by characters rather than bytes so that a cut never splits a character.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kov/engines/user_places.hpp"

namespace kov::engines::cloud {

// The first `count` characters (Unicode scalar values) of valid UTF-8 text, or all of it when shorter.
std::string_view first_chars(std::string_view text, std::size_t count);

// The value of an environment variable when it is set and is UTF-8; none otherwise.
std::optional<std::string> env_text(const EnvLookup& env, const char* name);

}  // namespace kov::engines::cloud
