#pragma once
// The drag watcher: Idle between drags, Held from a primary press to its release. While Held it
// samples the cursor and the modifier keys on every tick (every 16 ms) and feeds the gesture
// machine; Escape hides the wheel and stops sampling until the release. The timing lives in
// drag_watch_thread.cpp; this class is the state machine it drives.

#include <chrono>
#include <cstdint>

#include "base/channel.hpp"
#include "kov/desktop/global_input.hpp"
#include "kov/desktop/types.hpp"

namespace kov::app {

class Application;

// Presses and releases of the primary button, from the button watch to the drag watcher.
struct MouseHookEvent {
  enum class Kind : std::int32_t { Press = 0, Release = 1 };
  Kind kind = Kind::Press;
  desktop::PointI point;  // physical screen pixels; meaningful for a press only
  friend bool operator==(const MouseHookEvent&, const MouseHookEvent&) = default;
};

inline constexpr auto kDragSampleInterval = std::chrono::milliseconds(16);
inline constexpr double kDragThreshold = 30.0;

class DragWatch {
 public:
  DragWatch(Application& app, desktop::GlobalInput& input) : app_(app), input_(input) {}

  // A message from the drag channel. A release while Held runs the release step; a further press
  // while Held is one more tick (the press point stays); a release while Idle is ignored.
  void on_message(const MouseHookEvent& event);
  // The sampling interval passed without a message.
  void on_tick();
  bool held() const { return held_; }

 private:
  desktop::PointI cursor();

  Application& app_;
  desktop::GlobalInput& input_;
  bool held_ = false;
  bool escaped_ = false;
  desktop::PointI press_point_;
};

}  // namespace kov::app
