#include "wheel/wheel_painted.hpp"

#include <fmt/format.h>

#include <chrono>

#include "application/application.hpp"
#include "base/log_line.hpp"
#include "wheel/wheel_state.hpp"

namespace kov::app {

void wheel_painted(Application& app) {
  WheelLock wheel(app.wheel_slot());
  if (!wheel || !wheel->opened_at) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(app.clock.now() - *wheel->opened_at).count();
  log_line(app.environment, fmt::format("latency: tap → first painted frame {} ms", ms < 0 ? 0 : ms));
}

}  // namespace kov::app
