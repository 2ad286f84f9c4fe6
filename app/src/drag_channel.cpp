#include "drag_channel.hpp"

namespace kov {

bool DragChannel::send(const MouseHookEvent& event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(event);
  }
  cv_.notify_one();
  return true;
}

DragChannel::Received DragChannel::take_locked() {
  if (!queue_.empty()) {
    const MouseHookEvent e = queue_.front();
    queue_.pop_front();
    return e;
  }
  if (closed_) return Closed{};
  return Timeout{};
}

DragChannel::Received DragChannel::receive() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return !queue_.empty() || closed_; });
  return take_locked();
}

DragChannel::Received DragChannel::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
  return take_locked();
}

void DragChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace kov
