#pragma once
// How soon a page whose web process died is loaded again. A process that dies once in a while is
// replaced at once. One that dies again and again (WebKit aborts at start-up when the graphics stack
// is broken) would otherwise be restarted in a tight loop, burning a core for as long as the program
// runs: each death soon after the last reload doubles the wait, up to a minute.

#include <chrono>
#include <optional>

namespace kov::desktop {

class ReloadBackoff {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  // A death this long after the previous reload counts as a new first one.
  static constexpr std::chrono::seconds kSettled{30};
  static constexpr std::chrono::seconds kFirstWait{1};
  static constexpr std::chrono::seconds kLongestWait{60};

  // The wait before the page is loaded again after a death at `now` (zero: at once).
  std::chrono::seconds next_wait(time_point now);

 private:
  std::optional<time_point> last_reload_;  // when the previous reload was due
  std::chrono::seconds wait_{0};           // the wait given for it
};

}  // namespace kov::desktop
