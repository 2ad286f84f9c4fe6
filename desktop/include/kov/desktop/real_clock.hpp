#pragma once
// The steady clock; timers are detached threads that sleep once.

#include "kov/desktop/clock.hpp"

namespace kov::desktop {

class RealClock final : public Clock {
 public:
  time_point now() const override;
  [[nodiscard]] std::expected<void, std::string> after(std::chrono::milliseconds delay,
                                                       std::function<void()> fn) override;
  void sleep_for(std::chrono::milliseconds delay) override;
};

}  // namespace kov::desktop
