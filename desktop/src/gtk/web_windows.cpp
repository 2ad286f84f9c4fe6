// Windows with web views: creation from a WindowSpec, placement in physical pixels, showing without
// taking the focus, and the tool-window style.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <cmath>

#include "command_request.hpp"
#include "detail/gtk_desktop_impl.hpp"

namespace kov::desktop {

namespace {

int window_scale(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

// Only the user closes a window (the layer's own teardown disconnects this first).
void on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  GtkDesktop* owner = w->owner;
  const std::string label = w->spec.label;
  owner->forget_window(label);
  owner->deliver_window_closed(label);
}

// A window whose page may have work under way is only hidden by its close button: see WindowSpec.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->owner->close_when_page_idle(*w);
  return TRUE;
}

gboolean nudge_back(gpointer data) {
  auto* display = static_cast<Display*>(data);
  XTestFakeRelativeMotionEvent(display, -1, 0, CurrentTime);
  XFlush(display);
  return G_SOURCE_REMOVE;
}

gboolean on_mapped_nudge(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  g_signal_handler_disconnect(widget, w->nudge_handler);
  w->nudge_handler = 0;
  nudge_pointer_now(widget);
  return FALSE;
}

// Maps an unmapped window. It draws its page only once the page has settled (see FreshFrameGate):
// GTK draws the window as soon as it is shown, before the page knows it is visible again. A see-through
// one first takes a picture of what it will cover (without a compositor).
void map_now(WebWindow& w) {
  if (w.pending_map) g_source_remove(w.pending_map);
  w.pending_map = 0;
  if (w.spec.transparent) capture_backdrop(w);
  w.renewal.fresh = false;
  size_view_before_map(w);
  show_when_settled(w);
  gtk_widget_show(w.window);
}

// Mapped and not on its way out (see hide_when_settled).
bool shown(const WebWindow& w) { return gtk_widget_get_mapped(w.window) && !w.gate.hide_when_settled; }

gboolean map_created_window(gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->pending_map = 0;
  map_now(*w);
  return G_SOURCE_REMOVE;
}

}  // namespace

void show_held_window(WebWindow& w) {
  if (w.spec.transparent)  // drawn over the desktop read when mapped, not from a picture of its own
    map_held_window(w);
  else
    take_opening_picture(w);
}

void map_held_window(WebWindow& w) {
  map_now(w);
  if (w.hold.focus) gtk_window_present_with_time(GTK_WINDOW(w.window), GDK_CURRENT_TIME);
  w.hold.focus = false;
}

// A drag source re-targets only when the pointer moves, so a window that appears under a still
// pointer is noticed only after a real move: one pixel and back, as two separate events (toolkits
// compress motions, and some ignore a move that does not change the position).
// Only a file drag needs it, and a file drag's source owns the XdndSelection while it lasts. A button
// held for anything else is left alone: a window being moved by its title bar would move a pixel and
// back under the window just shown, and without a compositor the X server then hands that window
// all of its area around the shown window's outline to draw again, which flashes in its background
// colour until it has.
void nudge_pointer_now(GtkWidget* any_widget) {
  GdkDisplay* gd = gtk_widget_get_display(any_widget);
  if (!GDK_IS_X11_DISPLAY(gd)) return;
  Display* display = GDK_DISPLAY_XDISPLAY(gd);
  if (XGetSelectionOwner(display, gdk_x11_get_xatom_by_name_for_display(gd, "XdndSelection")) == None) return;
  XTestFakeRelativeMotionEvent(display, 1, 0, CurrentTime);
  XFlush(display);
  g_timeout_add(40, nudge_back, display);
}

WebWindow* GtkDesktop::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

WebWindow* GtkDesktop::window_of_view(WebKitWebView* view) {
  for (auto& [label, w] : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

void GtkDesktop::forget_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  release_window_extras(*it->second);
  windows_.erase(it);
}

[[nodiscard]] std::expected<void, std::string> GtkDesktop::do_create_window(const WindowSpec& spec) {
  return on_main_sync([this, &spec]() -> std::expected<void, std::string> {
    auto w = std::make_unique<WebWindow>();
    w->owner = this;
    w->spec = spec;
    w->page_uri = std::string(kAppOrigin) + "/" + (spec.page.starts_with('/') ? spec.page.substr(1) : spec.page);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(win);
    w->window = win;
    gtk_window_set_title(gw, spec.title.c_str());
    apply_page_size(*w);  // as large as its page is drawn, and pinned there unless resizable
    gtk_window_set_decorated(gw, spec.decorations);
    gtk_window_set_keep_above(gw, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar);
    gtk_window_set_focus_on_map(gw, spec.focus);
    if (spec.position) {
      w->x = int(std::lround(spec.position->x));
      w->y = int(std::lround(spec.position->y));
      gtk_window_move(gw, w->x, w->y);
    }
    if (spec.transparent) {
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, rgba);
      gtk_widget_set_app_paintable(win, TRUE);
    }
    WebKitWebView* view = make_view(*w);
    if (spec.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
      connect_see_through(*w);
    } else {
      connect_page_window(*w);
    }
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    // The page never takes drops (a web view would navigate to a dropped file); windows that accept
    // file drops get them at the toplevel, reported to the drag handler.
    gtk_drag_dest_unset(GTK_WIDGET(view));
    if (spec.file_drops) connect_file_drops(w.get());
    g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), w.get());
    if (spec.close_waits_for_page) g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), w.get());

    load_page(*w);
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(win);  // exists on the X server from now on; mapped only when shown
    if (spec.visible) w->pending_map = g_idle_add(map_created_window, w.get());
    windows_[spec.label] = std::move(w);
    return {};
  });
}

void GtkDesktop::close_when_page_idle(WebWindow& w) {
  const std::string label = w.spec.label;
  do_hide_window(label);
  deliver_window_closing(label);
  if (WebWindow* still = find(label)) close_when_idle(*still);
}

bool GtkDesktop::has_window(const std::string& label) {
  return on_main_sync([this, &label] { return find(label) != nullptr; });
}

void GtkDesktop::do_move_window(const std::string& label, int x, int y) {
  WebWindow& w = existing(label);
  // GTK 3 places windows in logical units; callers speak physical pixels.
  const int s = window_scale(w.window);
  w.x = int(std::floor(double(x) / s));
  w.y = int(std::floor(double(y) / s));
  gtk_window_move(GTK_WINDOW(w.window), w.x, w.y);
}

void GtkDesktop::do_resize_window(const std::string& label, double width, double height) {
  WebWindow& w = existing(label);
  w.spec.width = width;  // kept for a change of the text scale
  w.spec.height = height;
  apply_page_size(w);
  // A hidden page takes its new size now, before what it is sent next (the editor's new edit): laid out
  // anew while it loads, it is ready for its opening picture as soon as it has loaded.
  if (!w.spec.transparent && !gtk_widget_get_mapped(w.window)) size_view_before_map(w);
}

void GtkDesktop::do_show_window(const std::string& label) {
  WebWindow& w = existing(label);
  cancel_deferred_hide(&w);
  cancel_renewal(w);
  if (w.hold.waiting || w.opening.pending || (shown(w) && !backdrop_outdated(w))) return;
  // Still vanishing, or moved away from the desktop it paints behind its page: start afresh.
  if (gtk_widget_get_mapped(w.window)) gtk_widget_hide(w.window);
  hold_show(w);
}

void GtkDesktop::do_show_no_activate(const std::string& label, PointerNudge nudge) {
  WebWindow& w = existing(label);
  cancel_deferred_hide(&w);
  cancel_renewal(w);
  cancel_held_show(w);  // shown here and now
  forget_opening_picture(w);
  GtkWindow* gw = GTK_WINDOW(w.window);
  gtk_window_set_focus_on_map(gw, FALSE);
  gtk_window_set_keep_above(gw, TRUE);
  if (shown(w) && !backdrop_outdated(w)) {
    gdk_window_raise(gtk_widget_get_window(w.window));
    if (nudge == PointerNudge::AfterMap) nudge_pointer_now(w.window);
    return;
  }
  // Still vanishing from a hide, or moved away from the desktop it paints behind its page (the parked
  // wheel, shown off-screen): unmap now, so that it is shown (and nudged) like any other time.
  if (gtk_widget_get_mapped(w.window)) gtk_widget_hide(w.window);
  // The nudge must come after the X server has really mapped the window.
  if (nudge == PointerNudge::AfterMap && !w.nudge_handler)
    w.nudge_handler = g_signal_connect(w.window, "map-event", G_CALLBACK(on_mapped_nudge), &w);
  map_now(w);
  if (GdkWindow* gdkw = gtk_widget_get_window(w.window)) gdk_window_raise(gdkw);
}

void GtkDesktop::do_hide_window(const std::string& label) {
  WebWindow& w = existing(label);
  if (w.pending_map) g_source_remove(w.pending_map);
  w.pending_map = 0;
  cancel_held_show(w);
  forget_opening_picture(w);
  if (defer_hide_for_drop(&w)) return;
  if (!shown(w)) return;
  if (w.spec.transparent)
    hide_when_settled(w);
  else
    gtk_widget_hide(w.window);
}

void GtkDesktop::do_focus_window(const std::string& label) {
  WebWindow& w = existing(label);
  if (w.hold.waiting || w.opening.pending) {  // focused once shown
    w.hold.focus = true;
    return;
  }
  // A window just created visible is shown here and now, but as every show is (map_now): presenting
  // it unmapped would map it around the gate, and its page would count as never shown, so that its
  // process would be kept when it is next hidden, with the picture it last drew.
  if (w.pending_map) map_now(w);
  gtk_window_present_with_time(GTK_WINDOW(w.window), GDK_CURRENT_TIME);
}

void GtkDesktop::do_renew_web_process(const std::string& label) {
  WebWindow& w = existing(label);
  // A shared process also runs other windows' pages; a window on the screen, or on its way there,
  // keeps its page.
  if (!w.spec.own_web_process || gtk_widget_get_mapped(w.window) || w.pending_map || w.hold.waiting ||
      w.opening.pending)
    return;
  renew_process(w);
}

void GtkDesktop::do_make_tool_window(const std::string& label) {
  WebWindow& w = existing(label);
  GtkWindow* gw = GTK_WINDOW(w.window);
  // A window's style is read when it is mapped: change it only while unmapped.
  const bool mapped = gtk_widget_get_mapped(w.window);
  if (mapped) gtk_widget_hide(w.window);
  // No window manager reads anything of an override-redirect window (below), so taskbar, pager and
  // stacking hints would have no effect and are not set. What remains does: GDK itself neither
  // focuses a window that refuses the focus nor hands it the focus when it maps, and compositors,
  // which do draw these windows, choose shadows and fades by the window type.
  gtk_window_set_accept_focus(gw, FALSE);
  gtk_window_set_focus_on_map(gw, FALSE);
  gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
  // Unmanaged: a window manager would place it where it likes (on screen, where the parked wheel would
  // cover the corner of the desktop), frame it, or give it the focus. The program places and raises
  // these windows itself, exactly where and when it shows them.
  gtk_widget_realize(w.window);
  gdk_window_set_override_redirect(gtk_widget_get_window(w.window), TRUE);
  if (mapped) {
    gtk_window_move(gw, w.x, w.y);
    map_now(w);
  }
}

std::optional<double> GtkDesktop::scale_factor(const std::string& label) {
  return on_main_sync([this, &label]() -> std::optional<double> {
    WebWindow* w = find(label);
    if (!w) return std::nullopt;
    return window_scale(w->window) * page_zoom(gtk_widget_get_screen(w->window));
  });
}

}  // namespace kov::desktop
