// Timers on the main loop that end with the test that set them. All tests of a binary share one
// process and one main context: a timer left behind (a test's deadline, say) would fire during a
// later test, on a desktop that is gone.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class LoopTimers {
 public:
  LoopTimers() = default;
  LoopTimers(const LoopTimers&) = delete;
  LoopTimers& operator=(const LoopTimers&) = delete;
  ~LoopTimers() {
    for (const auto& t : timers_)
      if (t->id) g_source_remove(t->id);
  }

  // Runs `action` once on the main loop, `delay` from now, unless these timers are gone by then.
  // Main thread only.
  void after(std::chrono::milliseconds delay, std::function<void()> action) {
    auto timer = std::make_unique<Timer>();
    timer->action = std::move(action);
    timer->id = g_timeout_add(
        static_cast<guint>(delay.count()),
        +[](gpointer p) -> gboolean {
          auto* t = static_cast<Timer*>(p);
          t->id = 0;
          t->action();
          return G_SOURCE_REMOVE;
        },
        timer.get());
    timers_.push_back(std::move(timer));
  }

 private:
  struct Timer {
    guint id = 0;
    std::function<void()> action;
  };
  std::vector<std::unique_ptr<Timer>> timers_;  // stable addresses: the sources point at them
};
