#pragma once
// The sign-in callback among the deep links: the browser's return "kovconvert://auth...".

#include <string_view>

namespace kov::app {

bool is_auth_deep_link(std::string_view url);

}  // namespace kov::app
