#pragma once
// The GTK/WebKitGTK Desktop. Everything it owns lives on the main (GTK) thread; other threads reach
// it only through posted closures, so it needs no lock of its own.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "kov/desktop/gtk_desktop.hpp"
#include "kov/desktop/single_instance.hpp"
#include "reload_backoff.hpp"

namespace kov::desktop {

class GtkDesktop;

// State of a file drag over one window, as GTK's signals report it.
struct DropState {
  bool inside = false;                // a drag is over the window (first motion seen)
  bool entered = false;               // Enter was reported (the path list arrived)
  bool dropping = false;              // a drop is waiting for its path list
  GdkDragContext* context = nullptr;  // the drag being tracked; compared only, never dereferenced
  int x = 0, y = 0;                   // last position, logical, client-relative
  guint leave_idle = 0;               // pending deferred Leave (GTK sends leave right before drop)
  guint hide_timeout = 0;             // a hide waiting for the drop in progress (see defer_hide_for_drop)
};

// A web view shows the last picture its page sent while the window was shown. Pictures made while a
// window is unmapped never reach it (and the page's animations pause), so a page that changed just as
// its window was hidden (the wheel fading out) would show its old picture the next time: a ghost of the
// previous wheel, or the editor's previous edit. Windows therefore settle their page around every show
// (and see-through ones around every hide): the page is drawn only once it has finished its animations
// and rendered, however long that takes; until then an ordinary window shows only the colour under its
// page (or its opening picture, see OpeningPicture). A hide makes a see-through window vanish at once
// (nothing drawn, no input) and unmaps it only after the page has settled.
struct FreshFrameGate {
  bool waiting = false;            // the page is settling: draw nothing of it
  bool hide_when_settled = false;  // a hide is under way: unmap once the page has settled
  std::uint64_t generation = 0;    // one per settling; a late answer for an earlier one is ignored
  guint timeout = 0;               // a hide goes ahead for a page that never answers
  guint ask = 0;                   // the question to the page, queued behind work posted before it
};

// A window asked to show waits, still unmapped, for what its page asked the show to wait for (showAfter
// in bridge.js): the page takes in what it was just sent (an event posted before the show) while it is
// not on the screen.
struct ShowHold {
  bool waiting = false;          // the show waits for the page
  bool after_load = false;       // the page is loading: asked (and timed) once it has loaded
  bool focus = false;            // the window is given the focus once shown
  std::uint64_t generation = 0;  // one per hold; a late answer for an earlier one is ignored
  guint timeout = 0;             // goes ahead for a page that never answers
  guint ask = 0;                 // the question to the page, queued behind work posted before it
};

// An ordinary window shown again shows its page from the first frame on: a picture of the page taken
// just before the window is mapped (WebKit paints one on request even while the window is unmapped) is
// drawn until the page has settled (see FreshFrameGate) and drawn itself.
// The view keeps the last frame its page sent while the window was shown, and draws it again on the next
// show until the page sends another: the previous edit (a page kept in its process for a save under way
// beside the new edit has one too). So the opening picture also stays while the view draws what the
// window showed before it was hidden.
struct OpeningPicture {
  cairo_surface_t* surface = nullptr;  // drawn while the page settles after the show it was taken for
  cairo_surface_t* earlier = nullptr;  // while `surface` is drawn: the page as the window showed it last
  bool pending = false;                // asked for: the window is mapped once it has come
  std::uint64_t generation = 0;        // one per picture asked for; a late answer is ignored
  guint timeout = 0;                   // maps the window without one for a page that does not answer
  guint give_up = 0;                   // once settled: drops it for a page never drawn to its edges
};

// A hidden window's own web process is ended and its page loaded afresh in a new one (see
// Desktop::renew_web_process): first the page is asked to finish its work, then the process ends.
struct ProcessRenewal {
  bool asked = false;   // waiting for the page to finish its work
  bool ending = false;  // the process is being ended: the page is loaded again once it has
  bool fresh = true;    // the page has not been shown since it was loaded in its process
  bool close = false;   // the user closed the window: it goes, instead, once the page is idle
  // The view still holds the last frame of the process ended (WebKit keeps it until the new process
  // sends one): drawn on the next show, it would be the previous page. Set when a process is ended,
  // cleared once the view draws something else (see page_picture.cpp).
  bool stale_frame = false;
  std::optional<std::uint64_t> stale_print;  // what the view drew first after the show, while stale
  std::uint64_t generation = 0;              // one per renewal asked for; a late answer for an earlier one is ignored
  guint ask = 0;                             // the question to the page, queued behind work posted before it
};

// A view made to share another view's web process. WebKit may end that process at the request of
// its network process, without a word to the program, and load the pages again on its own, each in
// a process of its own: from then on the view would run apart (see rejoin_shared_process).
struct SharedProcess {
  bool related = false;     // made in the process of another view
  bool load_asked = false;  // the program asked for the load about to start
  guint rejoin = 0;         // ending the process it was moved to, queued
};

struct WebWindow {
  GtkDesktop* owner = nullptr;
  WindowSpec spec;
  std::string page_uri;  // what the view loads, and loads again when its process dies
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  DropState drop;
  gulong nudge_handler = 0;                   // one-shot map-event handler of show_no_activate
  guint pending_map = 0;                      // the deferred first map of a window created visible
  int x = 0, y = 0;                           // top-left last asked for, logical
  FreshFrameGate gate;                        // the page settling around shows (and hides)
  ShowHold hold;                              // a show waiting for the page
  OpeningPicture opening;                     // ordinary windows: the page's first frame of a show
  ProcessRenewal renewal;                     // own web process: ended while hidden, for its memory
  SharedProcess shared;                       // shared web process: kept with the view it was made with
  std::optional<RoundedRect> fallback_shape;  // the outline without a compositor
  cairo_surface_t* backdrop = nullptr;        // without a compositor: the desktop under the window when shown
  cairo_surface_t* picture = nullptr;         // ordinary windows: the page as WebKit last drew it
  std::optional<PointI> backdrop_at;          // where the window was (logical) when that was read
  guint unseen_draw = 0;                      // see-through, on its way out: its page drawn unseen (tick)
  ReloadBackoff reload_backoff;               // how soon the page is loaded again after its process died
  guint reload_timer = 0;                     // a reload put off by reload_backoff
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
  int run() override;

  // Used by the scheme handler, the drop handlers, the page views and the tray (main thread).
  using Desktop::deliver_display_lost;
  using Desktop::deliver_menu;
  using Desktop::deliver_page_loaded;
  using Desktop::deliver_page_reloaded;
  using Desktop::deliver_window_closed;
  using Desktop::deliver_window_closing;
  using Desktop::dispatch_command;
  const DesktopConfig& config() const { return config_; }
  WebWindow* window_of_view(WebKitWebView* view);
  WebWindow* find(const std::string& label);
  void forget_window(const std::string& label);
  void report_drag(WebWindow& w, DragKind kind, std::vector<std::string> paths);
  // The title bar's close of a window created with close_waits_for_page: hidden now, told, and
  // destroyed once its page is idle (see WindowSpec).
  void close_when_page_idle(WebWindow& w);
  // A view for the window's page, sharing the one web process of the program's other views unless
  // the window asks for its own.
  WebKitWebView* make_view(WebWindow& w);
  // The screen started or stopped compositing: every window takes or drops its fallback shape.
  void composited_changed();
  // The desktop's text scale changed, and with it how large the pages are drawn: every window follows.
  void page_zoom_changed();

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
  [[nodiscard]] std::expected<void, std::string> do_create_window(const WindowSpec& spec) override;
  void do_move_window(const std::string& label, int x, int y) override;
  void do_resize_window(const std::string& label, double width, double height) override;
  void do_show_window(const std::string& label) override;
  void do_show_no_activate(const std::string& label, PointerNudge nudge) override;
  void do_hide_window(const std::string& label) override;
  void do_focus_window(const std::string& label) override;
  void do_renew_web_process(const std::string& label) override;
  void do_make_tool_window(const std::string& label) override;
  void do_set_fallback_shape(const std::string& label, const RoundedRect& outline) override;

  WebWindow& existing(const std::string& label) { return *windows_.at(label); }
  void emit_on_main(const std::string* label, const std::string& event, const std::string& payload_json);
  [[nodiscard]] std::expected<void, std::string> build_tray(const TraySpec& tray);
  void menu_request(const std::string& id, std::function<void(GtkMenuItem*)> fn);

  DesktopConfig config_;
  std::atomic<int> exit_code_{0};
  WebKitUserContentManager* content_ = nullptr;  // the bridge script, shared by every view
  WebKitSettings* settings_ = nullptr;           // what pages may use, shared by every view
  gulong composited_handler_ = 0;
  gulong text_scale_handler_ = 0;
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkMenuItem*> menu_items_;
  std::unique_ptr<SingleInstance> instance_;  // serves hand-overs on its own thread
};

// Implemented beside the GtkDesktop parts that need them.
// web_context.cpp: the one web context of every page view.
WebKitWebContext* page_web_context();
void register_app_scheme(GtkDesktop* desktop);
void unregister_app_scheme(GtkDesktop* desktop);
void connect_file_drops(WebWindow* w);
// A hide of a window whose drop waits for its data is put off until the drop has been reported
// (at most a moment); true when put off. A show of the window cancels a put-off hide.
bool defer_hide_for_drop(WebWindow* w);
void cancel_deferred_hide(WebWindow* w);
void nudge_pointer_now(GtkWidget* any_widget);
Monitor monitor_record(GdkMonitor* m);
WebKitSettings* make_page_settings();
// page_views.cpp: see FreshFrameGate. Show: the window is (being) mapped and its page is drawn once
// settled. Hide: the window vanishes now and is unmapped once its page has settled.
void show_when_settled(WebWindow& w);
void hide_when_settled(WebWindow& w);
// page_views.cpp: see ShowHold. hold_show asks the page and calls show_held_window (web_windows.cpp)
// when it has answered, or after a moment; cancel_held_show forgets a show that has not happened.
void hold_show(WebWindow& w);
void cancel_held_show(WebWindow& w);
// page_views.cpp: see ProcessRenewal. renew_process asks the page to finish and then ends its process;
// cancel_renewal forgets a renewal whose process has not been ended yet.
void renew_process(WebWindow& w);
// Loads the window's page; a load that starts unasked is WebKit's own (see SharedProcess).
void load_page(WebWindow& w);
void cancel_renewal(WebWindow& w);
// The same wait, after which the window is destroyed (as if closed by the user) instead; a renewal
// asked for meanwhile joins it, and cancel_renewal forgets it too.
void close_when_idle(WebWindow& w);
void show_held_window(WebWindow& w);
// web_windows.cpp: maps a window whose show has waited (for its page, for its opening picture) and
// gives it the focus when that was asked for meanwhile.
void map_held_window(WebWindow& w);
// The window a view shows, while both exist (null once the window is gone).
WebWindow* window_of(GObject* view);
// see_through.cpp: see-through windows with and without a compositor.
bool screen_is_composited(GtkWidget* any_widget);
void apply_fallback_shape(WebWindow& w);
// The outline without a compositor, else the whole window, for drawing and input; while the window
// is on its way out, no input, and without a compositor nothing drawn (its page is drawn unseen).
void apply_shapes(WebWindow& w);
void capture_backdrop(WebWindow& w);
// Without a compositor: the window has moved since the desktop behind it was read (or it was never
// read), so what it paints behind its page belongs elsewhere.
bool backdrop_outdated(const WebWindow& w);
// screen_area.cpp: what the screen shows in that rectangle (physical pixels) now, as an RGB24 image;
// parts off the screen are black. Null when it cannot be read.
cairo_surface_t* read_screen_area(GtkWidget* on_screen, const RectI& area);
void connect_see_through(WebWindow& w);  // before the view joins the window
// page_picture.cpp: a window that is not see-through is drawn from the picture it keeps of its page,
// so that what another window uncovers is drawn again. Before the view joins the window.
void connect_page_window(WebWindow& w);
// See OpeningPicture: asks for the picture and calls map_held_window once it has come (or after a
// moment). forget_opening_picture forgets one asked for and drops the one kept.
void take_opening_picture(WebWindow& w);
void forget_opening_picture(WebWindow& w);
// The page has settled after the show (see FreshFrameGate): from now on the opening picture stays only
// a moment for a page that does not draw itself to the window's edges.
void opening_picture_settled(WebWindow& w);
// A page loaded while its window is hidden (ahead of its first show, or in a renewed process) has a
// picture taken and thrown away: the first picture a web process paints costs several times a later
// one, and the next show waits for its opening picture.
void warm_opening_picture(WebWindow& w);
// Everything a window holds beyond its widgets (timers, the backdrop); before it is destroyed.
void release_window_extras(WebWindow& w);
// page_scale.cpp: how large the pages are drawn (see there). Sizes and outlines in a WindowSpec, in
// resize requests and in fallback shapes are the page's pixels; GTK's units differ by page_zoom.
double page_zoom(GdkScreen* screen);  // GTK units per page pixel
RoundedRect gtk_outline(GtkWidget* on_screen, const RoundedRect& page_outline);
void apply_page_size(WebWindow& w);  // the window as large as its page of spec.width x spec.height
// GTK sizes a hidden window's view only once the window is shown, and WebKit then goes on drawing the
// page as laid out at the earlier size until the page next changes (a grown editor showed a blank band
// at its bottom). Called just before the window is mapped, once its page has taken what it was sent
// (a view resized earlier would have its previous content drawn anew, at the new size, while hidden).
void size_view_before_map(WebWindow& w);
// Calls page_zoom_changed whenever the desktop changes its text scale; the handler's id.
gulong follow_text_scale(GtkDesktop* desktop);
// tray_indicator.cpp: the tray icon, with a fallback icon of our own for trays without indicators.
AppIndicator* make_tray_indicator(const char* id, const char* icon_path);

}  // namespace kov::desktop
