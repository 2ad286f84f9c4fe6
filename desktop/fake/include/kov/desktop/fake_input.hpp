#pragma once
// An in-memory GlobalInput: the test sets the cursor, the keys and the button mapping, and presses
// or releases the primary button (the sink runs on the caller's thread).

#include <mutex>

#include "kov/desktop/global_input.hpp"

namespace kov::desktop {

class FakeInput final : public GlobalInput {
 public:
  [[nodiscard]] std::expected<void, std::string> start_primary_button_watch(
      std::function<void(PrimaryButtonEvent)> sink) override;
  std::optional<PointI> cursor_position() override;
  KeyState keys() override;
  bool buttons_swapped() override;
  void nudge_pointer() override;

  // Moves the cursor there and reports a press / release to the watch (if started).
  void press(PointI at);
  void release(PointI at);
  void set_cursor(std::optional<PointI> at);
  void set_keys(KeyState keys);
  void set_buttons_swapped(bool swapped);
  void set_watch_error(std::optional<std::string> error);  // start_primary_button_watch fails with it
  bool watching() const;
  int nudges() const;

 private:
  void report(PrimaryButtonEvent event);

  mutable std::mutex mutex_;  // guards the members below; never held while the sink runs
  std::function<void(PrimaryButtonEvent)> sink_;
  std::optional<PointI> cursor_ = PointI{0, 0};
  KeyState keys_;
  bool swapped_ = false;
  std::optional<std::string> watch_error_;
  int nudges_ = 0;
};

}  // namespace kov::desktop
