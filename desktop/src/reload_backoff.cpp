#include "reload_backoff.hpp"

#include <algorithm>

namespace kov::desktop {

std::chrono::seconds ReloadBackoff::next_wait(time_point now) {
  if (!last_reload_ || now - *last_reload_ >= kSettled) {
    wait_ = std::chrono::seconds{0};
  } else {
    wait_ = wait_ == std::chrono::seconds{0} ? kFirstWait : std::min(wait_ * 2, kLongestWait);
  }
  last_reload_ = now + wait_;
  return wait_;
}

}  // namespace kov::desktop
