#pragma once
// Reading one parameter from the query of a deep-link address, as the sign-in callback needs it.

#include <optional>
#include <string>
#include <string_view>

namespace kov::app {

// The decoded value of the first `name=value` piece of the address's query (between the first "?"
// and the next "#"); keys compare byte for byte and are not decoded; pieces without "=" are
// skipped. "+" becomes a blank; "%" followed by two hex digits, or by "+" and one hex digit, is
// that byte; any other "%" stays as it is. Invalid UTF-8 in the result becomes U+FFFD.
std::optional<std::string> query_param(std::string_view address, std::string_view name);

}  // namespace kov::app
