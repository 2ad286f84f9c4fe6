#pragma once
// The toast: the status window at the bottom right of the primary monitor's work area. Showing it
// starts a new generation; a hide timer acts only while its generation is still the current one,
// so a newer toast silently outlives every older timer.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "kov/desktop/types.hpp"
#include "toast/toast_payload.hpp"

namespace kov::app {

class Application;

inline constexpr const char* kToastLabel = "toast";

// What the toast page draws: its card (360 x 64 at 8, 8, corners of 16), with room for its shadow
// and shake. A screen without a compositor shows only this much of the window.
inline constexpr desktop::RoundedRect kToastOutline{2, 2, 372, 76, 20};

// The toast generation; the application owns the one the program uses.
class ToastState {
 public:
  std::uint64_t raise();  // the new value
  std::uint64_t current() const;

 private:
  // Guards generation_ only; held just to raise or read it, never while emitting, posting or
  // sleeping. May be taken under the parked cloud action's lock, never the other way round.
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
};

// Any thread: new generation, then place and show the window on the main thread.
void show_toast(Application& app);

// Main thread: moves the window to the work area's bottom-right corner (16 px times the monitor's
// scale away from both edges) and shows it above the others without taking the focus.
void show_toast_window(Application& app);

// Where the window's top-left corner goes for a window of this outer size (physical pixels).
desktop::PointI toast_position(const desktop::Monitor& monitor, int outer_width, int outer_height);

// Any thread: after `delay_ms`, fades the toast out and hides the window 220 ms later, unless
// another toast was shown meanwhile. A timer that cannot be started ends the program.
void hide_toast_later(Application& app, std::uint64_t delay_ms);

// Any thread: "toast:update" with a copy of the payload to the toast window. Neither shows the
// window nor starts a hide timer; a failed send is ignored.
void send_toast_update(Application& app, const ToastPayload& payload);

// Any thread: shows the toast with this payload and hides it after 3 s (6 s with an error).
void emit_toast_update(Application& app, ToastPayload payload);

// What the text of a one-shot message is.
enum class MessageKind { Note, Error };

// A one-shot message: the text is the error or the note.
void show_message_toast(Application& app, std::string title, std::optional<std::string> text, MessageKind kind);

}  // namespace kov::app
