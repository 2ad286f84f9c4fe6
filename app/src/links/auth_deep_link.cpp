#include "links/auth_deep_link.hpp"

namespace kov {

bool is_auth_deep_link(std::string_view url) { return url.starts_with("kovconvert://auth"); }

}  // namespace kov
