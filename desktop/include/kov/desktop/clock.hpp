#pragma once
// Time as the program's logic sees it: a monotonic "now", one-shot timers and sleeps. The real clock
// (real_clock.hpp) uses detached threads that sleep once; FakeClock (fake_clock.hpp) is virtual.

#include <chrono>
#include <expected>
#include <functional>
#include <string>

namespace kov::desktop {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Runs `fn` once on another thread after `delay`. Fails only when no thread can be started.
  [[nodiscard]] virtual std::expected<void, std::string> after(std::chrono::milliseconds delay,
                                                               std::function<void()> fn) = 0;
  // Blocks the calling thread for `delay`.
  virtual void sleep_for(std::chrono::milliseconds delay) = 0;
};

}  // namespace kov::desktop
