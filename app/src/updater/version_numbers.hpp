#pragma once
// Version texts as the update feed and the running program give them: turned into up to three
// numbers for comparison, and checked before a feed's version becomes part of a file name.

#include <cstdint>
#include <string_view>
#include <vector>

namespace kov::app {

// The text split at every "." and "-" (empty pieces count), the first three pieces at most, each an
// optional "+" and decimal digits that fit 64 bits, anything else 0. "" gives {0}; "v1.2.3" {0, 2, 3}.
std::vector<std::uint64_t> version_numbers(std::string_view text);

// The feed's version is newer when its numbers compare greater element by element; a list that is a
// prefix of the other is the smaller one.
bool is_newer_version(std::string_view feed_version, std::string_view running_version);

// The feed's version text goes into the setup program's file name: only 1 to 64 ASCII letters,
// digits, ".", "+" and "-" are allowed, so it can never name another folder or a hidden trick.
bool is_file_name_safe_version(std::string_view text);

}  // namespace kov::app
