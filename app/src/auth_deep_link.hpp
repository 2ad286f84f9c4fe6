#pragma once
// The entry of the sign-in callback: every deep-link URL comes here, and only the browser's return
// "kovconvert://auth..." is acted on.

#include <string_view>

namespace kov {

bool is_auth_deep_link(std::string_view url);

// The URL carries the sign-in code, so neither it nor its query is ever written to the log.
void handle_auth_deep_link(std::string_view url);

}  // namespace kov
