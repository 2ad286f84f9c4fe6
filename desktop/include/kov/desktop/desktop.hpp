#pragma once
// The desktop layer: windows with web views, page commands and events, file-drag events, the tray,
// the main thread, monitors, the second-instance hand-over and deep-link registration.
//
// Two implementations: the GTK/WebKitGTK one (gtk_desktop.hpp) and FakeDesktop (fake_desktop.hpp,
// target kov_desktop_fake) for display-less tests of the program's logic.
//
// Threads: every call below may be made from any thread unless it says "main thread". Window and
// tray requests run at once when the caller is the main thread and are queued to the event loop
// otherwise (queries wait for their answer). Emitting never waits for the main thread.
// Handlers are called on the main thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "kov/desktop/types.hpp"
#include "kov/desktop/url_scheme.hpp"

namespace kov::desktop {

struct Handlers {
  // A page command. Return false when the name is not one of the program's commands: the layer then
  // answers "Command <name> not found". When it returns true it owns the reply (answer now or later).
  std::function<bool(CommandCall call, ReplyPtr reply)> on_command;
  // A file-drag event on a window created with file_drops, with that window's label.
  std::function<void(const std::string& label, const FileDragEvent& event)> on_file_drag;
  // A click on a tray menu entry, with the entry's id.
  std::function<void(const std::string& id)> on_menu;
  // Another start of the program handed its command line over (see attach_single_instance).
  std::function<void(const Handover& handover)> on_second_instance;
  // The connection to the display is gone (the X server ended, the session was logged out). Called
  // once, on whichever thread noticed, NOT the main loop (it cannot run any more); nothing of the
  // layer may be used in it. The process ends with exit code 1 when it returns.
  std::function<void()> on_display_lost = {};
  // The process that ran a window's page ended (it crashed or was killed) and the page is loaded
  // afresh after `wait` (zero: at once; a process that keeps dying is restarted less and less often);
  // with the window's label and the reason as the web engine gave it.
  std::function<void(const std::string& label, const std::string& reason, std::chrono::seconds wait)> on_page_reloaded =
      {};
  // A window's page finished loading (at start, and again after a reload): from now on it hears events.
  std::function<void(const std::string& label)> on_page_loaded = {};
  // The user closed a window (its title bar's close button): it is gone, and its label is free again.
  // For a window created with close_waits_for_page, told once its page has finished its work.
  std::function<void(const std::string& label)> on_window_closed = {};
  // The user closed a window created with close_waits_for_page: it is hidden, and goes once its page
  // has finished its work (see WindowSpec). Told before the page is asked, so an event sent to the
  // page from here is taken in first.
  std::function<void(const std::string& label)> on_window_closing = {};
};

// Whether showing a window also moves the pointer by one pixel and back once the window is really
// mapped: a drag source re-targets only when the pointer moves, so without it a drag held still does
// not notice a window that appears under the pointer.
enum class PointerNudge { Off, AfterMap };  // not "None": Xlib defines that as a macro

class SingleInstance;

// The public verbs are the same for every implementation and make the checks once: a window label
// already taken, a request for a window that does not exist, the main-thread hop of window
// requests, a handler not installed. Implementations supply the private hooks below, which are
// called only after those checks passed.
class Desktop {
 public:
  virtual ~Desktop() = default;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Handlers; main thread, before run().
  void set_handlers(Handlers handlers);

  // ---- threads
  bool is_main_thread() const;
  // Queues a closure to the main loop, always (also when called on the main thread).
  virtual void post(std::function<void()> fn) = 0;
  // Runs a closure at once when called on the main thread, queues it otherwise.
  void run_on_main(std::function<void()> fn);

  // ---- events; payload is JSON text ("null" for none). Lost when the page has not loaded yet.
  virtual void emit_to(const std::string& label, const std::string& event, std::string payload_json) = 0;
  virtual void emit_all(const std::string& event, std::string payload_json) = 0;

  // ---- windows, by label. Requests for a label that names no window are ignored.
  // Main thread. Fails when the label is taken or the window cannot be built. A window created
  // visible is mapped when the main loop next turns, so that the style requests made right after
  // creation (make_tool_window) are in place before the window manager first sees it.
  [[nodiscard]] std::expected<void, std::string> create_window(const WindowSpec& spec);
  virtual bool has_window(const std::string& label) = 0;
  void move_window(const std::string& label, int x, int y);                   // top-left, physical
  void resize_window(const std::string& label, double width, double height);  // inner, logical
  // Shows it once its page has taken in what was sent to it before (see showAfter in the pages'
  // bridge); a focus asked for meanwhile follows the show.
  void show_window(const std::string& label);
  // Shows and raises above others without taking the focus; with PointerNudge::AfterMap, then nudges
  // the pointer (see PointerNudge).
  void show_no_activate(const std::string& label, PointerNudge nudge = PointerNudge::Off);
  void hide_window(const std::string& label);
  void focus_window(const std::string& label);
  // For a hidden window whose page runs in a web process of its own: once its page has nothing left
  // to do (see busyWith in the pages' bridge), ends that process, giving back all the memory the page
  // took, and loads the page afresh in a new one, still hidden, so the next show finds it ready.
  // Dropped when the window is shown before its page is done.
  void renew_web_process(const std::string& label);
  // The no-activate tool-window style: a window the window manager never places, frames or focuses
  // (it shows exactly where and when the program says), out of taskbar and pager, kept above.
  void make_tool_window(const std::string& label);
  // The outline a see-through window keeps on a screen without a compositor, where its transparent
  // pixels would show black: outside the outline the window is neither drawn nor takes input, and
  // inside it the transparent parts show the desktop as it was when the window was shown. Not used
  // while a compositor runs; follows the compositor starting and stopping.
  void set_fallback_shape(const std::string& label, RoundedRect outline);
  // Physical pixels per logical pixel of the window's page (see types.hpp).
  virtual std::optional<double> scale_factor(const std::string& label) = 0;

  // ---- monitors (physical pixels)
  virtual std::optional<Monitor> monitor_at(PointF point) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;

  // ---- tray. Menu changes made from another thread wait until the main thread has made them.
  // Changes to an id that names no entry are ignored.
  [[nodiscard]] virtual std::expected<void, std::string> set_tray(const TraySpec& tray) = 0;
  virtual void set_menu_text(const std::string& id, const std::string& text) = 0;
  virtual void set_menu_checked(const std::string& id, CheckState state) = 0;  // never reaches on_menu
  virtual void set_menu_enabled(const std::string& id, ItemState state) = 0;

  // ---- application
  // Main thread: from now on the hand-overs of later starts reach on_second_instance (on the main
  // thread); they are read on a thread of their own, so a slow second start never holds up the main
  // loop. Fails when that thread cannot be started.
  [[nodiscard]] virtual std::expected<void, std::string> attach_single_instance(
      std::unique_ptr<SingleInstance> instance) = 0;
  // Registers this executable for the URL scheme for the current user, its files kept through
  // `files` (url_scheme.hpp); the URL becomes its only argument. Returns the reason on failure.
  [[nodiscard]] virtual std::expected<void, std::string> register_url_scheme(const std::string& scheme,
                                                                             const SchemeFiles& files) = 0;
  // The folder holding the executable.
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> resource_dir() = 0;
  // Ends run() with this exit code.
  virtual void quit(int code) = 0;
  // Main thread: runs the event loop until quit(); returns the exit code.
  virtual int run() = 0;

 protected:
  Desktop();  // the constructing thread is the main thread

  // What the user and the pages do, handed to the program's handlers (main thread). A command the
  // program does not know is answered "Command <name> not found".
  void dispatch_command(CommandCall call, ReplyPtr reply) const;
  void deliver_file_drag(const std::string& label, const FileDragEvent& event) const;
  void deliver_menu(const std::string& id) const;
  void deliver_second_instance(const Handover& handover) const;
  void deliver_display_lost() const;
  void deliver_page_reloaded(const std::string& label, const std::string& reason, std::chrono::seconds wait) const;
  void deliver_page_loaded(const std::string& label) const;
  void deliver_window_closed(const std::string& label) const;
  void deliver_window_closing(const std::string& label) const;

 private:
  // Main thread; `spec.label` names no window yet.
  [[nodiscard]] virtual std::expected<void, std::string> do_create_window(const WindowSpec& spec) = 0;
  // Main thread; `label` names an existing window.
  virtual void do_move_window(const std::string& label, int x, int y) = 0;
  virtual void do_resize_window(const std::string& label, double width, double height) = 0;
  virtual void do_show_window(const std::string& label) = 0;
  virtual void do_show_no_activate(const std::string& label, PointerNudge nudge) = 0;
  virtual void do_hide_window(const std::string& label) = 0;
  virtual void do_focus_window(const std::string& label) = 0;
  virtual void do_renew_web_process(const std::string& label) = 0;
  virtual void do_make_tool_window(const std::string& label) = 0;
  virtual void do_set_fallback_shape(const std::string& label, const RoundedRect& outline) = 0;

  // Runs `hook` on the main thread if `label` then names a window.
  void window_request(const std::string& label, std::function<void()> hook);

  const std::thread::id main_thread_;
  Handlers handlers_;  // set and read on the main thread only
};

}  // namespace kov::desktop
