#pragma once
// The running application as its handlers see it: the desktop layer, the clock, the build-time
// configuration, the deep-link state and the parts of the shell wired in at start-up. One instance
// lives for the whole process; handlers and threads hold references to it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "deep_links.hpp"
#include "kov/desktop/clock.hpp"
#include "kov/desktop/desktop.hpp"
#include "kov/desktop/global_input.hpp"
#include "kov/ui/app_config.hpp"
#include "shell_parts.hpp"

namespace kov {

struct AppHandle {
  desktop::Desktop& desktop;
  desktop::Clock& clock;
  const ui::AppConfig& config;
  DeepLinks& deep_links;
  ShellParts parts;
  // Desktop-wide button, cursor and keys for the drag gesture; none: the gesture is off.
  desktop::GlobalInput* input = nullptr;
};

}  // namespace kov
