#pragma once
// Locale-independent reading of a plain decimal number, as ffmpeg writes them.

#include <optional>
#include <string_view>

namespace kov::core {

// The whole text must be: optional sign, digits with an optional fraction, optional exponent.
// "inf", "nan", hexadecimal, white space and values out of a double's range give none.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace kov::core
