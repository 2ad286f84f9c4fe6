/*
 * A test double for desktop-wide input: tests set the cursor, keys, button mapping and a watch
 * error, and press or release hands an event to the sink from start_primary_button_watch on the
 * caller's thread; nudges are only counted. Every member locks one mutex.
 */
#include "kov/desktop/fake_input.hpp"

namespace kov::desktop {

[[nodiscard]] std::expected<void, std::string> FakeInput::start_primary_button_watch(
    std::function<void(PrimaryButtonEvent)> sink) {
  std::lock_guard lock(mutex_);
  // A set watch error fails the start and keeps any earlier sink.
  if (watch_error_) return std::unexpected(*watch_error_);
  sink_ = std::move(sink);
  return {};
}

std::optional<PointI> FakeInput::cursor_position() {
  std::lock_guard lock(mutex_);
  return cursor_;
}

KeyState FakeInput::keys() {
  std::lock_guard lock(mutex_);
  return keys_;
}

bool FakeInput::buttons_swapped() {
  std::lock_guard lock(mutex_);
  return swapped_;
}

void FakeInput::nudge_pointer() {
  std::lock_guard lock(mutex_);
  ++nudges_;
}

void FakeInput::report(PrimaryButtonEvent event) {
  std::function<void(PrimaryButtonEvent)> sink;
  {
    std::lock_guard lock(mutex_);
    // A reported event also moves the cursor to its position.
    cursor_ = event.position;
    sink = sink_;
  }
  // The sink is called on the copy after unlocking, so it may call back into this object without
  // deadlocking.
  if (sink) sink(event);
}

void FakeInput::press(PointI at) { report({.down = true, .position = at}); }
void FakeInput::release(PointI at) { report({.down = false, .position = at}); }

void FakeInput::set_cursor(std::optional<PointI> at) {
  std::lock_guard lock(mutex_);
  cursor_ = at;
}

void FakeInput::set_keys(KeyState keys) {
  std::lock_guard lock(mutex_);
  keys_ = keys;
}

void FakeInput::set_buttons_swapped(bool swapped) {
  std::lock_guard lock(mutex_);
  swapped_ = swapped;
}

void FakeInput::set_watch_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  watch_error_ = std::move(error);
}

bool FakeInput::watching() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(sink_);
}

int FakeInput::nudges() const {
  std::lock_guard lock(mutex_);
  return nudges_;
}

}  // namespace kov::desktop
