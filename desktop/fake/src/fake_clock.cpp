/*
 * Implements FakeClock on one mutex and condition variable. offset_ is virtual time since kOrigin,
 * timers_ is ordered by deadline and then by arrival, and advance() is the only place that moves
 * offset_. Every change to offset_, the timers or the sleeper count is followed by notify_all,
 * which wakes both sleep_for() callers and wait_for_sleepers().
 */
#include "kov/desktop/fake_clock.hpp"

namespace kov::desktop {

namespace {
// Virtual time starts well away from the zero time point so "unset" instants stay distinguishable.
constexpr auto kOrigin = Clock::time_point{} + std::chrono::hours(1);
}  // namespace

Clock::time_point FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return kOrigin + offset_;
}

[[nodiscard]] std::expected<void, std::string> FakeClock::after(std::chrono::milliseconds delay,
                                                                std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (timer_error_) return std::unexpected(*timer_error_);
  // seq_ breaks ties, so timers with equal deadlines run in the order they were added.
  timers_.emplace(std::make_pair(offset_ + delay, seq_++), std::move(fn));
  return {};
}

void FakeClock::sleep_for(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  const auto until = offset_ + delay;
  // The count is raised and announced before blocking, so wait_for_sleepers() can tell when this
  // thread is parked.
  ++sleepers_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return offset_ >= until; });
  --sleepers_;
  cv_.notify_all();
}

void FakeClock::advance(std::chrono::milliseconds by) {
  std::unique_lock lock(mutex_);
  const auto target = offset_ + by;
  for (;;) {
    auto it = timers_.begin();
    if (it == timers_.end() || it->first.first > target) break;
    // Virtual time never goes backward, even if a timer's deadline is already past.
    offset_ = std::max(offset_, it->first.first);
    auto fn = std::move(it->second);
    timers_.erase(it);
    cv_.notify_all();
    // The lock is released so the timer can call now() or after(). A timer it adds that falls due
    // by target runs within this same advance.
    lock.unlock();
    fn();
    lock.lock();
  }
  offset_ = std::max(offset_, target);
  cv_.notify_all();
}

std::chrono::milliseconds FakeClock::elapsed() const {
  std::lock_guard lock(mutex_);
  return std::chrono::duration_cast<std::chrono::milliseconds>(offset_);
}

std::size_t FakeClock::pending_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

bool FakeClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

void FakeClock::set_timer_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  timer_error_ = std::move(error);
}

}  // namespace kov::desktop
