#pragma once
// An in-memory Desktop for tests of the program's logic: no display, no GTK. It records what the
// program asks of windows, events and the tray, and lets a test play the user and the pages:
// command calls, file drags, menu clicks and second starts.
//
// The thread that constructs it is its "main thread", and the test plays the main loop with
// run_posted() (or run()). As in the real layer, post() and window requests from other threads are
// queued; window queries, monitor queries, window creation and tray changes from another thread are
// queued too, and the caller waits until the main loop has run them, so a test whose main thread
// blocks on such a caller deadlocks as the program would (the fake reports it and aborts after
// kMainLoopWait instead of hanging). Emitted events are recorded at once (emitting never waits for
// the main thread).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "kov/desktop/desktop.hpp"

namespace kov::desktop {

class FakeDesktop final : public Desktop {
 public:
  struct Window {
    WindowSpec spec;
    bool visible = false;
    bool focused = false;
    bool tool_window = false;
    int renewals = 0;  // renew_web_process requests made while it was hidden
    std::optional<RoundedRect> fallback_shape;
    std::optional<PointI> position;  // physical; from spec.position × scale, then from move_window
    double width = 0;                // logical inner size
    double height = 0;
    double scale = 1.0;
  };
  struct Event {
    std::string target;  // window label; empty when sent to all
    std::string event;
    std::string payload;  // JSON text
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct MenuItem {
    MenuEntry::Kind kind = MenuEntry::Kind::Item;
    std::string text;
    bool enabled = true;
    bool checked = false;
  };
  // What a command call was answered with. Thread-safe; answers may come from any thread.
  class Answer {
   public:
    enum class Kind { None, Json, Bytes, Error };
    Kind kind() const;
    std::string json() const;                 // Json: the JSON text
    std::string error() const;                // Error: the text
    std::vector<std::uint8_t> bytes() const;  // Bytes: the data
    std::string mime() const;                 // Bytes: the MIME type
    // Waits (real time) until answered; false on timeout.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void set(Kind kind, std::string text, std::vector<std::uint8_t> data = {}, std::string mime = {});

   private:
    mutable std::mutex mutex_;  // guards every field below; leaf lock
    mutable std::condition_variable cv_;
    Kind kind_ = Kind::None;
    std::string text_;
    std::vector<std::uint8_t> data_;
    std::string mime_;
  };

  // How long a request from another thread waits for the main loop before the fake calls it a
  // deadlock.
  static constexpr std::chrono::seconds kMainLoopWait{15};

  FakeDesktop();
  ~FakeDesktop() override;

  // ---- Desktop
  void post(std::function<void()> fn) override;
  void emit_to(const std::string& label, const std::string& event, std::string payload_json) override;
  void emit_all(const std::string& event, std::string payload_json) override;
  bool has_window(const std::string& label) override;
  std::optional<double> scale_factor(const std::string& label) override;
  std::optional<Monitor> monitor_at(PointF point) override;
  std::optional<Monitor> primary_monitor() override;
  [[nodiscard]] std::expected<void, std::string> set_tray(const TraySpec& tray) override;
  void set_menu_text(const std::string& id, const std::string& text) override;
  void set_menu_checked(const std::string& id, CheckState state) override;
  void set_menu_enabled(const std::string& id, ItemState state) override;
  [[nodiscard]] std::expected<void, std::string> attach_single_instance(
      std::unique_ptr<SingleInstance> instance) override;
  [[nodiscard]] std::expected<void, std::string> register_url_scheme(const std::string& scheme,
                                                                     const SchemeFiles& files) override;
  [[nodiscard]] std::expected<std::filesystem::path, std::string> resource_dir() override;
  void quit(int code) override;
  // Runs queued closures until quit() was called or nothing is queued; returns the exit code (0 if none).
  int run() override;

  // ---- playing the user and the pages (main thread)
  // Runs queued closures, also those queued while running; returns how many ran.
  std::size_t run_posted();
  // Plays the main loop until `done` holds: runs queued closures as they come, waiting (real time)
  // for more. False when `timeout` passed first.
  bool run_posted_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::size_t pending_posts() const;
  // A page command from window `label`, as the real layer delivers it. Unknown names and replies
  // dropped unanswered are answered with the real layer's error texts.
  std::shared_ptr<Answer> invoke(const std::string& label, const std::string& name, std::string json_args = "{}");
  std::shared_ptr<Answer> invoke_raw(const std::string& label, const std::string& name, std::vector<std::uint8_t> body,
                                     std::map<std::string, std::string> headers);
  // A file drag over a window; false (nothing delivered) when the window is missing or takes no drops.
  bool drag(const std::string& label, const FileDragEvent& event);
  // A click on a tray entry; false (nothing delivered) when it is missing, disabled, a separator or a
  // submenu. A check entry flips its mark before the handler runs, as the real menu does.
  bool click_menu(const std::string& id);
  void second_instance(const Handover& handover);
  // The display went away: on_display_lost runs on the calling thread (the process goes on).
  void lose_display();
  // The user closes a window with its title bar's button: it is destroyed, its label is free, and
  // on_window_closed hears of it. A window created with close_waits_for_page is first hidden and
  // on_window_closing hears of it (a fake page has no work under way). False when there is no such window.
  bool close_window(const std::string& label);
  // The process of a window's page ended and the page is loaded again after `wait`, as the real layer
  // reports it.
  void reload_page(const std::string& label, const std::string& reason,
                   std::chrono::seconds wait = std::chrono::seconds{0});
  // A window's page finished loading, as the real layer reports it.
  void load_page(const std::string& label);

  // ---- setting the scene (any thread)
  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary = 0);
  void set_window_scale(const std::string& label, double scale);
  void set_create_window_error(std::optional<std::string> error);  // create_window fails with it
  void set_tray_error(std::optional<std::string> error);
  void set_register_result(std::expected<void, std::string> result);
  void set_resource_dir(std::expected<std::filesystem::path, std::string> dir);

  // ---- inspecting (any thread; copies)
  std::vector<Event> events() const;
  void clear_events();
  std::optional<Window> window(const std::string& label) const;
  // Window requests in the order they ran, e.g. "create wheel", "move wheel 760 260",
  // "show_no_activate wheel" ("show_no_activate wheel nudge" with the pointer nudge), "hide wheel",
  // "resize editor 500 640", "show editor", "focus editor", "renew editor", "tool_window toast",
  // "fallback_shape toast 8 8 360 64 16".
  std::vector<std::string> calls() const;
  void clear_calls();
  std::optional<TraySpec> tray() const;
  std::optional<MenuItem> menu_item(const std::string& id) const;
  std::optional<int> quit_code() const;
  std::vector<std::string> registered_schemes() const;
  bool single_instance_attached() const;

 private:
  [[nodiscard]] std::expected<void, std::string> do_create_window(const WindowSpec& spec) override;
  [[nodiscard]] std::expected<void, std::string> create_window_now(const WindowSpec& spec);
  void do_move_window(const std::string& label, int x, int y) override;
  void do_resize_window(const std::string& label, double width, double height) override;
  void do_show_window(const std::string& label) override;
  void do_show_no_activate(const std::string& label, PointerNudge nudge) override;
  void do_hide_window(const std::string& label) override;
  void do_focus_window(const std::string& label) override;
  void do_renew_web_process(const std::string& label) override;
  void do_make_tool_window(const std::string& label) override;
  void do_set_fallback_shape(const std::string& label, const RoundedRect& outline) override;

  // As the real layer: at once on the main thread; from another thread queued, and the caller
  // waits until the main loop has run it.
  void on_main_sync(const std::function<void()>& fn);
  // Takes the next queued closure, if any.
  std::function<void()> next_posted();

  // Changes an existing window and records the request.
  void change_window(const std::string& label, std::string call, const std::function<void(Window&)>& change);
  void menu_change(const std::string& id, const std::function<void(MenuItem&)>& change);
  void deliver(CommandCall call, const std::shared_ptr<Answer>& answer);

  mutable std::mutex mutex_;           // guards every member below; never held while a handler or closure runs
  std::condition_variable posted_cv_;  // signalled when a closure is queued
  std::deque<std::function<void()>> posted_;
  std::map<std::string, Window> windows_;
  std::map<std::string, double> scales_;  // scale set before the window existed
  std::vector<Event> events_;
  std::vector<std::string> calls_;
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
  std::optional<std::string> create_error_;
  std::optional<std::string> tray_error_;
  std::optional<TraySpec> tray_;
  std::map<std::string, MenuItem> menu_;
  std::expected<void, std::string> register_result_;
  std::expected<std::filesystem::path, std::string> resource_dir_;
  std::vector<std::string> registered_;
  std::optional<int> quit_code_;
  std::unique_ptr<SingleInstance> instance_;
};

}  // namespace kov::desktop
