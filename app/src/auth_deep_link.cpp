#include "auth_deep_link.hpp"

#include "log_line.hpp"

namespace kov {

bool is_auth_deep_link(std::string_view url) { return url.starts_with("kovconvert://auth"); }

void handle_auth_deep_link(std::string_view url) {
  if (!is_auth_deep_link(url)) return;
  // Completing the sign-in comes with the account code; until then the arrival is only noted.
  log_line("deep link: sign-in callback received");
}

}  // namespace kov
