#pragma once
// The desktop layer: windows with web views, page commands and events, file-drag events, the tray,
// the main thread, monitors, the second-instance hand-over and deep-link registration.
//
// Two implementations: the GTK/WebKitGTK one (gtk_desktop.hpp) and FakeDesktop (fake_desktop.hpp)
// for display-less tests of the program's logic.
//
// Threads: every call below may be made from any thread unless it says "main thread". Window and
// tray requests run at once when the caller is the main thread and are queued to the event loop
// otherwise (queries wait for their answer). Emitting never waits for the main thread.
// Handlers are called on the main thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kov/desktop/types.hpp"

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
};

class SingleInstance;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Handlers; main thread, before run().
  virtual void set_handlers(Handlers handlers) = 0;

  // ---- threads
  virtual bool is_main_thread() const = 0;
  // Queues a closure to the main loop, always (also when called on the main thread).
  virtual void post(std::function<void()> fn) = 0;
  // Runs a closure at once when called on the main thread, queues it otherwise.
  virtual void run_on_main(std::function<void()> fn) = 0;

  // ---- events; payload is JSON text ("null" for none). Lost when the page has not loaded yet.
  virtual void emit_to(const std::string& label, const std::string& event, std::string payload_json) = 0;
  virtual void emit_all(const std::string& event, std::string payload_json) = 0;

  // ---- windows, by label
  // Main thread. Fails when the label is taken or the window cannot be built.
  virtual std::expected<void, std::string> create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual void move_window(const std::string& label, int x, int y) = 0;             // top-left, physical
  virtual void resize_window(const std::string& label, double width, double height) = 0;  // inner, logical
  virtual void show_window(const std::string& label) = 0;
  // Shows and raises above others without taking the focus, then (once the window is really mapped)
  // moves the pointer by one pixel and back so a drag in progress notices the window under it.
  virtual void show_no_activate(const std::string& label) = 0;
  virtual void hide_window(const std::string& label) = 0;
  virtual void focus_window(const std::string& label) = 0;
  // The no-activate tool-window style: never takes the focus (on map or click), utility type,
  // out of taskbar and pager, kept above.
  virtual void make_tool_window(const std::string& label) = 0;
  virtual std::optional<double> scale_factor(const std::string& label) = 0;

  // ---- monitors (physical pixels)
  virtual std::optional<Monitor> monitor_at(PointF point) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;

  // ---- tray. Menu changes made from another thread wait until the main thread has made them.
  virtual std::expected<void, std::string> set_tray(const TraySpec& tray) = 0;
  virtual void set_menu_text(const std::string& id, const std::string& text) = 0;
  virtual void set_menu_checked(const std::string& id, bool checked) = 0;  // never reaches on_menu
  virtual void set_menu_enabled(const std::string& id, bool enabled) = 0;

  // ---- application
  // Main thread: hands the second-start connections of `instance` to on_second_instance from now on.
  virtual void attach_single_instance(std::unique_ptr<SingleInstance> instance) = 0;
  // Registers this executable for the URL scheme for the current user; the URL becomes its only
  // argument. Returns the reason on failure.
  virtual std::expected<void, std::string> register_url_scheme(const std::string& scheme) = 0;
  // The folder holding the executable.
  virtual std::expected<std::filesystem::path, std::string> resource_dir() = 0;
  // Ends run() with this exit code.
  virtual void quit(int code) = 0;
  // Main thread: runs the event loop until quit(); returns the exit code.
  virtual int run() = 0;
};

}  // namespace kov::desktop
