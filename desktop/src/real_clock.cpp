#include "kov/desktop/real_clock.hpp"

#include <system_error>
#include <thread>

namespace kov::desktop {

Clock::time_point RealClock::now() const { return std::chrono::steady_clock::now(); }

[[nodiscard]] std::expected<void, std::string> RealClock::after(std::chrono::milliseconds delay,
                                                                std::function<void()> fn) {
  try {
    std::thread([delay, fn = std::move(fn)] {
      std::this_thread::sleep_for(delay);
      fn();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

void RealClock::sleep_for(std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); }

}  // namespace kov::desktop
