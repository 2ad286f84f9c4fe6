// Desktop-wide input through X11. The button watch runs on a thread with its own connection; the
// queries share a second connection behind a mutex. Neither touches GTK's connection.
#include "kov/desktop/x11_input.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <mutex>
#include <system_error>
#include <thread>

namespace kov::desktop {

namespace {

// The physical button that the pointer mapping turns into logical button 1 (3 when swapped).
int primary_physical_button(Display* d) {
  unsigned char map[256];
  const int n = XGetPointerMapping(d, map, 256);
  for (int i = 0; i < n; ++i)
    if (map[i] == 1) return i + 1;
  return 1;
}

std::optional<PointI> query_pointer(Display* d) {
  Window root, child;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
  return PointI{rx, ry};
}

void watch_loop(Display* d, int opcode, std::function<void(PrimaryButtonEvent)> sink) {
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    XGenericEventCookie* cookie = &e.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(d, cookie)) continue;
    const int type = cookie->evtype;
    const int button = static_cast<XIRawEvent*>(cookie->data)->detail;  // physical button
    XFreeEventData(d, cookie);
    if (type != XI_RawButtonPress && type != XI_RawButtonRelease) continue;
    if (button != primary_physical_button(d)) continue;  // read every time: the user may swap buttons
    // Raw events carry no position; take it now.
    const PointI at = query_pointer(d).value_or(PointI{0, 0});
    sink(PrimaryButtonEvent{type == XI_RawButtonPress, at});
  }
}

class X11Input final : public GlobalInput {
 public:
  explicit X11Input(Display* query) : query_(query) {
    for (auto [slot, sym] : {std::pair{0, XK_Shift_L},
                             {1, XK_Shift_R},
                             {2, XK_Control_L},
                             {3, XK_Control_R},
                             {4, XK_Alt_L},
                             {5, XK_Alt_R},
                             {6, XK_Super_L},
                             {7, XK_Super_R},
                             {8, XK_Escape}})
      codes_[static_cast<std::size_t>(slot)] = XKeysymToKeycode(query_, static_cast<KeySym>(sym));
  }
  ~X11Input() override { XCloseDisplay(query_); }

  [[nodiscard]] std::expected<void, std::string> start_primary_button_watch(
      std::function<void(PrimaryButtonEvent)> sink) override {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::unexpected("cannot open the X display");
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 2;  // 2.1 or newer reports raw events also while another client grabs the pointer
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(d, &major, &minor) != Success || (major == 2 && minor < 1)) {
      XCloseDisplay(d);
      return std::unexpected("XInput 2.1 is not available");
    }
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawButtonPress);
    XISetMask(mask, XI_RawButtonRelease);
    XIEventMask em{XIAllMasterDevices, sizeof mask, mask};
    XISelectEvents(d, DefaultRootWindow(d), &em, 1);
    XFlush(d);
    try {
      std::thread(watch_loop, d, opcode, std::move(sink)).detach();  // lives as long as the process
    } catch (const std::system_error& e) {
      XCloseDisplay(d);
      return std::unexpected(std::string(e.what()));
    }
    return {};
  }

  std::optional<PointI> cursor_position() override {
    std::lock_guard lock(mutex_);
    return query_pointer(query_);
  }

  KeyState keys() override {
    std::lock_guard lock(mutex_);
    char km[32] = {};
    XQueryKeymap(query_, km);
    auto down = [&](std::size_t slot) {
      const KeyCode k = codes_[slot];
      return k != 0 && (km[k / 8] & (1 << (k % 8))) != 0;
    };
    KeyState s;
    s.shift = down(0) || down(1);
    s.ctrl = down(2) || down(3);
    s.alt_or_super = down(4) || down(5) || down(6) || down(7);
    s.escape = down(8);
    return s;
  }

  bool buttons_swapped() override {
    std::lock_guard lock(mutex_);
    return primary_physical_button(query_) != 1;
  }

  void nudge_pointer() override {
    {
      std::lock_guard lock(mutex_);
      XTestFakeRelativeMotionEvent(query_, 1, 0, CurrentTime);
      XFlush(query_);
    }
    // Separate events: toolkits merge consecutive motions, and some ignore a move that goes nowhere.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    std::lock_guard lock(mutex_);
    XTestFakeRelativeMotionEvent(query_, -1, 0, CurrentTime);
    XFlush(query_);
  }

 private:
  std::mutex mutex_;  // guards query_ (one Xlib connection is used by one thread at a time); leaf lock
  Display* query_;
  std::array<KeyCode, 9> codes_{};  // Shift L/R, Control L/R, Alt L/R, Super L/R, Escape; set once
};

}  // namespace

[[nodiscard]] std::expected<std::unique_ptr<GlobalInput>, std::string> make_x11_input() {
  XInitThreads();
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::unexpected("cannot open the X display");
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(d, "XTEST", &opcode, &event, &error)) {
    XCloseDisplay(d);
    return std::unexpected("the XTEST extension is not available");
  }
  return std::unique_ptr<GlobalInput>(new X11Input(d));
}

}  // namespace kov::desktop
