#pragma once
// Desktop-wide input: the primary-button watch, the cursor, the modifier keys, the button mapping
// and the one-pixel pointer nudge. Real: x11_input.hpp (XInput2, XQueryKeymap, XTest); test: FakeInput.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "kov/desktop/types.hpp"

namespace kov::desktop {

class GlobalInput {
 public:
  virtual ~GlobalInput() = default;
  // Starts watching presses and releases of the primary button (the physical button that the
  // pointer mapping makes button 1) on a thread of its own; `sink` runs on that thread and must
  // not block. Seen also while another program grabs the pointer (a drag in progress).
  [[nodiscard]] virtual std::expected<void, std::string> start_primary_button_watch(
      std::function<void(PrimaryButtonEvent)> sink) = 0;
  // Any thread.
  virtual std::optional<PointI> cursor_position() = 0;
  virtual KeyState keys() = 0;
  virtual bool buttons_swapped() = 0;
  // Moves the pointer one pixel and back.
  virtual void nudge_pointer() = 0;
};

}  // namespace kov::desktop
