/*
 * Recognizes the sign-in callback among deep links by exact prefix.
 */
#include "account/auth_deep_link.hpp"

namespace kov::app {

bool is_auth_deep_link(std::string_view url) { return url.starts_with(kSignInRedirect); }

}  // namespace kov::app
