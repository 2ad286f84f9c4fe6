#pragma once
// The drop wheel's state, in a slot behind its one lock; the application owns the slot and fills it
// with the initial state when it is made. Every user of an empty slot skips the work that depends
// on it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "kov/core/action.hpp"
#include "kov/core/drag_gesture.hpp"
#include "kov/desktop/clock.hpp"

namespace kov::app {

enum class WheelPhase : std::uint8_t {
  Hidden = 0,
  Probing = 1,   // shown, no file drag inside yet
  Dragging = 2,  // a file drag entered
};

struct WheelState {
  std::optional<std::size_t> hovered;                   // segment last sent in "wheel:hover"
  std::vector<std::filesystem::path> paths;             // items of the drag that entered, in the system's order
  std::vector<core::Action> slots;                      // one per segment, segment 0 at 12 o'clock, then clockwise
  std::optional<desktop::Clock::time_point> opened_at;  // when open_wheel last ran
  std::uint64_t wheel_id = 0;                           // identity of the current opening (timers compare it)
  core::DragGesture gesture;
  core::WheelRing ring = core::WheelRing::Formats;
  WheelPhase phase = WheelPhase::Hidden;
};

class WheelSlot {
 public:
  // Fills the slot with the initial state (replacing whatever it held).
  void store_initial();
  // Empties the slot.
  void clear();

 private:
  friend class WheelLock;
  // Guards state_. Never nested inside another lock of ours, and never held while an event is
  // emitted, a closure posted or a timer started.
  std::mutex mutex_;
  std::optional<WheelState> state_;
};

// Holds the wheel lock for as long as it lives (or until unlock()). state() is null when the slot
// is empty. Release it before emitting an event, posting a closure, starting a timer or calling
// another wheel operation: none of those may run under the wheel lock.
class WheelLock {
 public:
  explicit WheelLock(WheelSlot& slot);
  WheelState* state() const { return lock_.owns_lock() ? state_ : nullptr; }
  WheelState* operator->() const { return state(); }
  explicit operator bool() const { return state() != nullptr; }
  void unlock() { lock_.unlock(); }

 private:
  std::unique_lock<std::mutex> lock_;
  WheelState* state_ = nullptr;
};

}  // namespace kov::app
