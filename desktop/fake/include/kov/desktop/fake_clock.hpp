#pragma once
// A virtual clock. Time moves only in advance(): due timers run on the calling thread in deadline
// order, each with now() equal to its deadline; threads blocked in sleep_for() wake when their
// deadline has passed.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "kov/desktop/clock.hpp"

namespace kov::desktop {

class FakeClock final : public Clock {
 public:
  time_point now() const override;
  [[nodiscard]] std::expected<void, std::string> after(std::chrono::milliseconds delay,
                                                       std::function<void()> fn) override;
  void sleep_for(std::chrono::milliseconds delay) override;

  void advance(std::chrono::milliseconds by);
  // Time since the clock was made.
  std::chrono::milliseconds elapsed() const;
  std::size_t pending_timers() const;
  // Waits (real time) until `count` threads are blocked in sleep_for(); false on timeout.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void set_timer_error(std::optional<std::string> error);  // after() fails with it

 private:
  mutable std::mutex mutex_;  // guards the members below; never held while a timer runs
  mutable std::condition_variable cv_;
  std::chrono::nanoseconds offset_{0};
  std::multimap<std::pair<std::chrono::nanoseconds, std::uint64_t>, std::function<void()>> timers_;
  std::uint64_t seq_ = 0;
  std::size_t sleepers_ = 0;
  std::optional<std::string> timer_error_;
};

}  // namespace kov::desktop
