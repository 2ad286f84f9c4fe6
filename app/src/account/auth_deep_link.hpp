#pragma once
// The sign-in callback among the deep links: the address the console service returns the browser to
// at the end of a sign-in, and the test for it.

#include <string_view>

namespace kov::app {

inline constexpr std::string_view kSignInRedirect = "kovconvert://auth";

// Whether a deep link is the sign-in callback: it begins with kSignInRedirect byte for byte. The
// desktop layer, which picks deep links out of a command line, compares the scheme without regard to
// case as URLs allow; the callback is the one address the service itself writes, so it is matched
// exactly.
bool is_auth_deep_link(std::string_view url);

}  // namespace kov::app
