#include "wheel/wheel_painted.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "application/application.hpp"
#include "base/log_line.hpp"
#include "editor/editor.hpp"
#include "wheel/wheel_state.hpp"

namespace kov::app {

void wheel_painted(Application& app) {
  bool offers_edit = false;
  {
    WheelLock wheel(app.wheel_slot());
    if (!wheel || !wheel->opened_at) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(app.clock.now() - *wheel->opened_at).count();
    log_line(app.environment, fmt::format("latency: tap → first painted frame {} ms", ms < 0 ? 0 : ms));
    offers_edit = std::ranges::any_of(wheel->slots, opens_editor);
  }
  // The user has files in hand and a segment that opens the editor: the drop may be an edit. Its
  // window is built now, behind the frame the tap asked for, so that its page loads while the hand
  // moves to the segment. A program never used, or used only to convert, holds no editor process.
  if (offers_edit) app.desktop.post([&app] { app.editor().prepare_editor(app); });
}

}  // namespace kov::app
