#include "wheel_state.hpp"

namespace kov {

namespace {

struct WheelSlot {
  // Guards `state`. Never nested inside another lock of ours, and never held while an event is
  // emitted, a closure posted or a timer started.
  std::mutex mutex;
  std::optional<WheelState> state;
};

WheelSlot& wheel_slot() {
  static WheelSlot slot;
  return slot;
}

}  // namespace

WheelLock::WheelLock() : lock_(wheel_slot().mutex) {
  if (auto& s = wheel_slot().state) state_ = &*s;
}

void store_initial_wheel_state() {
  WheelSlot& slot = wheel_slot();
  std::lock_guard lock(slot.mutex);
  slot.state.emplace();
}

void clear_wheel_state() {
  WheelSlot& slot = wheel_slot();
  std::lock_guard lock(slot.mutex);
  slot.state.reset();
}

}  // namespace kov
