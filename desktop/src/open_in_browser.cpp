#include "kov/desktop/open_in_browser.hpp"

#include "run_program.hpp"

namespace kov::desktop {

bool open_in_browser(const std::string& address) {
  const auto program = find_program("xdg-open");
  if (!program) return false;
  return start_detached({program->string(), address});
}

}  // namespace kov::desktop
