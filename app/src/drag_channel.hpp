#pragma once
// The drag channel: presses and releases of the primary button, from the button watch to the
// drag watcher. Unbounded, first in first out; sending never blocks.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "kov/desktop/types.hpp"

namespace kov {

struct MouseHookEvent {
  enum class Kind : std::int32_t { Press = 0, Release = 1 };
  Kind kind = Kind::Press;
  desktop::PointI point;  // physical screen pixels; meaningful for a press only
  friend bool operator==(const MouseHookEvent&, const MouseHookEvent&) = default;
};

class DragChannel {
 public:
  struct Timeout {};
  struct Closed {};
  using Received = std::variant<MouseHookEvent, Timeout, Closed>;

  // Queues the event; false when the channel is closed.
  bool send(const MouseHookEvent& event);
  // Waits without limit; Closed once closed and drained.
  Received receive();
  // Waits at most `timeout` (real time).
  Received receive_for(std::chrono::milliseconds timeout);
  void close();

 private:
  Received take_locked();

  std::mutex mutex_;  // guards queue_ and closed_; leaf lock
  std::condition_variable cv_;
  std::deque<MouseHookEvent> queue_;
  bool closed_ = false;
};

}  // namespace kov
