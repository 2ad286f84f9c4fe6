#include "links/deep_links.hpp"

#include "kov/desktop/url_scheme.hpp"

namespace kov::app {

void DeepLinks::handle_command_line(const std::vector<std::string>& argv) {
  auto url = desktop::deep_link_from_command_line(argv, scheme_);
  if (!url) return;
  current_ = {*url};
  if (listener_) listener_(current_);
}

}  // namespace kov::app
