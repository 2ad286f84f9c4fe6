#include "wheel/wheel_painted.hpp"

#include <fmt/format.h>

#include <chrono>

#include "application/application.hpp"
#include "base/log_line.hpp"
#include "editor/editor.hpp"
#include "wheel/wheel_state.hpp"

namespace kov::app {

void wheel_painted(Application& app) {
  {
    WheelLock wheel(app.wheel_slot());
    if (!wheel || !wheel->opened_at) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(app.clock.now() - *wheel->opened_at).count();
    log_line(app.environment, fmt::format("latency: tap → first painted frame {} ms", ms < 0 ? 0 : ms));
  }
  // The user has files in hand: their drop may be an edit. Its window is built now, behind the frame
  // the tap asked for, so that its page is loading while the hand moves to a segment; a program that
  // is never used holds no editor process.
  app.desktop.post([&app] { app.editor().prepare_editor(app); });
}

}  // namespace kov::app
