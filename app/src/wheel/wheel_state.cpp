#include "wheel/wheel_state.hpp"

namespace kov::app {

void WheelSlot::store_initial() {
  std::lock_guard lock(mutex_);
  state_.emplace();
}

void WheelSlot::clear() {
  std::lock_guard lock(mutex_);
  state_.reset();
}

WheelLock::WheelLock(WheelSlot& slot) : lock_(slot.mutex_) {
  if (slot.state_) state_ = &*slot.state_;
}

}  // namespace kov::app
