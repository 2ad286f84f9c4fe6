#pragma once
// The GTK/WebKitGTK Desktop. Everything it owns lives on the main (GTK) thread; other threads reach
// it only through posted closures, so it needs no lock of its own.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "kov/desktop/gtk_desktop.hpp"
#include "kov/desktop/single_instance.hpp"

namespace kov::desktop {

class GtkDesktop;

// State of a file drag over one window, as GTK's signals report it.
struct DropState {
  bool inside = false;         // a drag is over the window (first motion seen)
  bool entered = false;        // Enter was reported (the path list arrived)
  bool dropping = false;       // a drop is waiting for its path list
  GdkDragContext* context = nullptr;  // the drag being tracked; compared only, never dereferenced
  int x = 0, y = 0;            // last position, logical, client-relative
  guint leave_idle = 0;        // pending deferred Leave (GTK sends leave right before drop)
  guint hide_timeout = 0;      // a hide waiting for the drop in progress (see defer_hide_for_drop)
};

struct WebWindow {
  GtkDesktop* owner = nullptr;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  DropState drop;
  gulong nudge_handler = 0;    // one-shot map-event handler of show_no_activate
};

class GtkDesktop final : public Desktop {
 public:
  explicit GtkDesktop(DesktopConfig config);
  ~GtkDesktop() override;

  void post(std::function<void()> fn) override;
  void emit_to(const std::string& label, const std::string& event, std::string payload_json) override;
  void emit_all(const std::string& event, std::string payload_json) override;
  bool has_window(const std::string& label) override;
  std::optional<double> scale_factor(const std::string& label) override;
  std::optional<Monitor> monitor_at(PointF point) override;
  std::optional<Monitor> primary_monitor() override;
  std::expected<void, std::string> set_tray(const TraySpec& tray) override;
  void set_menu_text(const std::string& id, const std::string& text) override;
  void set_menu_checked(const std::string& id, CheckState state) override;
  void set_menu_enabled(const std::string& id, ItemState state) override;
  std::expected<void, std::string> attach_single_instance(std::unique_ptr<SingleInstance> instance) override;
  std::expected<void, std::string> register_url_scheme(const std::string& scheme) override;
  std::expected<std::filesystem::path, std::string> resource_dir() override;
  void quit(int code) override;
  int run() override;

  // Used by the scheme handler, the drop handlers and the tray (main thread).
  using Desktop::deliver_display_lost;
  using Desktop::deliver_menu;
  using Desktop::dispatch_command;
  const DesktopConfig& config() const { return config_; }
  WebWindow* window_of_view(WebKitWebView* view);
  void forget_window(const std::string& label);
  void report_drag(WebWindow& w, DragKind kind, std::vector<std::string> paths);

 private:
  // Runs fn on the main thread and waits for its result (at once when already there).
  template <class F>
  auto on_main_sync(F fn) -> decltype(fn()) {
    if (is_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }
  std::expected<void, std::string> do_create_window(const WindowSpec& spec) override;
  void do_move_window(const std::string& label, int x, int y) override;
  void do_resize_window(const std::string& label, double width, double height) override;
  void do_show_window(const std::string& label) override;
  void do_show_no_activate(const std::string& label) override;
  void do_hide_window(const std::string& label) override;
  void do_focus_window(const std::string& label) override;
  void do_make_tool_window(const std::string& label) override;

  WebWindow* find(const std::string& label);
  WebWindow& existing(const std::string& label) { return *windows_.at(label); }
  void emit_on_main(const std::string* label, const std::string& event, const std::string& payload_json);
  std::expected<void, std::string> build_tray(const TraySpec& tray);
  void menu_request(const std::string& id, std::function<void(GtkMenuItem*)> fn);

  DesktopConfig config_;
  std::atomic<int> exit_code_{0};
  WebKitUserContentManager* content_ = nullptr;  // the bridge script, shared by every view
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkMenuItem*> menu_items_;
  std::unique_ptr<SingleInstance> instance_;  // serves hand-overs on its own thread
};

// Implemented beside the GtkDesktop parts that need them.
void register_app_scheme(GtkDesktop* desktop);
void unregister_app_scheme(GtkDesktop* desktop);
void connect_file_drops(WebWindow* w);
// A hide of a window whose drop waits for its data is put off until the drop has been reported
// (at most a moment); true when put off. A show of the window cancels a put-off hide.
bool defer_hide_for_drop(WebWindow* w);
void cancel_deferred_hide(WebWindow* w);
void nudge_pointer_now(GtkWidget* any_widget);
Monitor monitor_record(GdkMonitor* m);

}  // namespace kov::desktop
