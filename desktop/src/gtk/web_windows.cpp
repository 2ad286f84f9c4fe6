// Windows with web views: creation from a WindowSpec, placement in physical pixels, showing without
// taking the focus, and the tool-window hints.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <cmath>

#include "command_request.hpp"
#include "detail/gtk_desktop_impl.hpp"

namespace kov::desktop {

namespace {

int window_scale(GtkWidget* w) { return std::max(1, gtk_widget_get_scale_factor(w)); }

// Pages stay on our own origin: any other navigation, and every new-window request, is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // WebKit's default for our own pages and responses
}

// Pages get no camera, microphone, location, notifications or the like.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->owner->forget_window(w->spec.label);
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

}  // namespace

// A drag source re-targets only when the pointer moves, so a window that appears under a still
// pointer is noticed only after a real move: one pixel and back, as two separate events (toolkits
// compress motions, and some ignore a move that does not change the position).
void nudge_pointer_now(GtkWidget* any_widget) {
  GdkDisplay* gd = gtk_widget_get_display(any_widget);
  if (!GDK_IS_X11_DISPLAY(gd)) return;
  Display* display = GDK_DISPLAY_XDISPLAY(gd);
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
  if (it->second->drop.leave_idle) g_source_remove(it->second->drop.leave_idle);
  cancel_deferred_hide(it->second.get());
  windows_.erase(it);
}

std::expected<void, std::string> GtkDesktop::do_create_window(const WindowSpec& spec) {
  return on_main_sync([this, &spec]() -> std::expected<void, std::string> {
    auto w = std::make_unique<WebWindow>();
    w->owner = this;
    w->spec = spec;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gw = GTK_WINDOW(win);
    w->window = win;
    gtk_window_set_title(gw, spec.title.c_str());
    const int width = int(std::lround(spec.width)), height = int(std::lround(spec.height));
    gtk_window_set_default_size(gw, width, height);
    gtk_window_set_resizable(gw, spec.resizable);
    if (!spec.resizable) gtk_widget_set_size_request(win, width, height);
    gtk_window_set_decorated(gw, spec.decorations);
    gtk_window_set_keep_above(gw, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar);
    gtk_window_set_focus_on_map(gw, spec.focus);
    if (spec.position) gtk_window_move(gw, int(std::lround(spec.position->x)), int(std::lround(spec.position->y)));

    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, nullptr));
    if (spec.transparent) {
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) gtk_widget_set_visual(win, rgba);
      gtk_widget_set_app_paintable(win, TRUE);
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w->view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
    // The page never takes drops (a web view would navigate to a dropped file); windows that accept
    // file drops get them at the toplevel, reported to the drag handler.
    gtk_drag_dest_unset(GTK_WIDGET(w->view));
    if (spec.file_drops) connect_file_drops(w.get());

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), w.get());

    const std::string uri = std::string(kAppOrigin) + "/" + (spec.page.starts_with('/') ? spec.page.substr(1) : spec.page);
    webkit_web_view_load_uri(w->view, uri.c_str());
    gtk_widget_show(GTK_WIDGET(w->view));
    if (spec.visible) gtk_widget_show(win);
    else gtk_widget_realize(win);  // a hidden window still exists on the X server, unmapped
    windows_[spec.label] = std::move(w);
    return {};
  });
}

bool GtkDesktop::has_window(const std::string& label) {
  return on_main_sync([this, &label] { return find(label) != nullptr; });
}

void GtkDesktop::do_move_window(const std::string& label, int x, int y) {
  WebWindow& w = existing(label);
  // GTK 3 places windows in logical units; callers speak physical pixels.
  const int s = window_scale(w.window);
  gtk_window_move(GTK_WINDOW(w.window), int(std::floor(double(x) / s)), int(std::floor(double(y) / s)));
}

void GtkDesktop::do_resize_window(const std::string& label, double width, double height) {
  WebWindow& w = existing(label);
  const int iw = int(std::lround(width)), ih = int(std::lround(height));
  if (!w.spec.resizable) gtk_widget_set_size_request(w.window, iw, ih);
  gtk_window_resize(GTK_WINDOW(w.window), iw, ih);
}

void GtkDesktop::do_show_window(const std::string& label) {
  WebWindow& w = existing(label);
  cancel_deferred_hide(&w);
  gtk_widget_show(w.window);
}

void GtkDesktop::do_show_no_activate(const std::string& label) {
  WebWindow& w = existing(label);
  cancel_deferred_hide(&w);
  GtkWindow* gw = GTK_WINDOW(w.window);
  gtk_window_set_focus_on_map(gw, FALSE);
  gtk_window_set_keep_above(gw, TRUE);
  if (gtk_widget_get_mapped(w.window)) {
    gdk_window_raise(gtk_widget_get_window(w.window));
    nudge_pointer_now(w.window);
    return;
  }
  // The nudge must come after the X server has really mapped the window.
  if (!w.nudge_handler) w.nudge_handler = g_signal_connect(w.window, "map-event", G_CALLBACK(on_mapped_nudge), &w);
  gtk_widget_show(w.window);
  if (GdkWindow* gdkw = gtk_widget_get_window(w.window)) gdk_window_raise(gdkw);
}

void GtkDesktop::do_hide_window(const std::string& label) {
  WebWindow& w = existing(label);
  if (defer_hide_for_drop(&w)) return;
  gtk_widget_hide(w.window);
}

void GtkDesktop::do_focus_window(const std::string& label) {
  WebWindow& w = existing(label);
  gtk_window_present_with_time(GTK_WINDOW(w.window), GDK_CURRENT_TIME);
}

void GtkDesktop::do_make_tool_window(const std::string& label) {
  WebWindow& w = existing(label);
  GtkWindow* gw = GTK_WINDOW(w.window);
  // Window managers read the window type when the window is mapped: apply it while unmapped.
  const bool mapped = gtk_widget_get_mapped(w.window);
  int x = 0, y = 0;
  if (mapped) {
    gtk_window_get_position(gw, &x, &y);
    gtk_widget_hide(w.window);
  }
  gtk_window_set_accept_focus(gw, FALSE);
  gtk_window_set_focus_on_map(gw, FALSE);
  gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_skip_taskbar_hint(gw, TRUE);
  gtk_window_set_skip_pager_hint(gw, TRUE);
  gtk_window_set_keep_above(gw, TRUE);
  if (mapped) {
    gtk_window_move(gw, x, y);
    gtk_widget_show(w.window);
  }
}

std::optional<double> GtkDesktop::scale_factor(const std::string& label) {
  return on_main_sync([this, &label]() -> std::optional<double> {
    WebWindow* w = find(label);
    if (!w) return std::nullopt;
    return double(window_scale(w->window));
  });
}

}  // namespace kov::desktop
