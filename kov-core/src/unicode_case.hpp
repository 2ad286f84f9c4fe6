#pragma once
// Full Unicode upper-casing, independent of the process locale (invalid UTF-8 becomes U+FFFD).

#include <string>
#include <string_view>

namespace kov {

std::string unicode_upper(std::string_view text);

}  // namespace kov
