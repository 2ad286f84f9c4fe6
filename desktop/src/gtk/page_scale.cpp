// How large the pages are drawn, and windows as large as their pages.
//
// WebKitGTK zooms every page by the screen's font resolution over 96 dpi: the desktop's text scale
// (Xft.dpi from the X resources or XSETTINGS, times GDK_DPI_SCALE), on top of GDK's window scale. It
// zooms again when the desktop changes that resolution (GTK's gtk-xft-dpi), not when anything else
// sets the screen's resolution. A window sized for its page at 96 dpi clips a page drawn larger and
// shows a smaller one in its corner, so the layer gives windows, outlines and scales in the page's
// pixels and turns them into GTK's units with the same zoom.
#include <algorithm>
#include <cmath>

#include "detail/gtk_desktop_impl.hpp"

namespace kov::desktop {

namespace {

// Far beyond any real desktop's text scale; keeps window sizes within what X accepts.
constexpr double kMinZoom = 0.25, kMaxZoom = 8.0;

int gtk_length(double zoom, double page_length) { return std::max(1, int(std::lround(page_length * zoom))); }

void on_text_scale_changed(GtkSettings*, GParamSpec*, gpointer data) {
  static_cast<GtkDesktop*>(data)->page_zoom_changed();
}

}  // namespace

double page_zoom(GdkScreen* screen) {
  const double dpi = gdk_screen_get_resolution(screen);  // -1 when none is set: WebKit then takes 96
  if (!std::isfinite(dpi) || dpi <= 0) return 1.0;
  return std::clamp(dpi / 96.0, kMinZoom, kMaxZoom);
}

RoundedRect gtk_outline(GtkWidget* on_screen, const RoundedRect& page_outline) {
  const double k = page_zoom(gtk_widget_get_screen(on_screen));
  return {page_outline.x * k, page_outline.y * k, page_outline.width * k, page_outline.height * k,
          page_outline.radius * k};
}

void apply_page_size(WebWindow& w) {
  const double zoom = page_zoom(gtk_widget_get_screen(w.window));
  const int width = gtk_length(zoom, w.spec.width), height = gtk_length(zoom, w.spec.height);
  GtkWindow* gw = GTK_WINDOW(w.window);
  if (!w.spec.resizable) {
    // Pinned by hints rather than made unresizable: GTK sizes an unresizable window by what its content
    // would like, and a web view would like the size its page had last, so the window would never shrink.
    GdkGeometry fixed{};
    fixed.min_width = fixed.max_width = width;
    fixed.min_height = fixed.max_height = height;
    gtk_window_set_geometry_hints(gw, nullptr, &fixed, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_set_default_size(gw, width, height);  // its first showing
  gtk_window_resize(gw, width, height);            // a window shown before
  // GTK asks the X server for a size only when it differs from the one it asked for last. A hidden
  // window is sized behind GTK's back (size_view_before_map), so a shown one can be at another size than
  // GTK's record while this asks for the recorded one (a Crop after an Add Background kept 720 high):
  // then the request is made here.
  if (!w.spec.transparent && gtk_widget_get_mapped(w.window)) {
    GtkAllocation now{};
    gtk_widget_get_allocation(w.window, &now);
    if (now.width != width || now.height != height)
      if (GdkWindow* gdkw = gtk_widget_get_window(w.window)) gdk_window_resize(gdkw, width, height);
  }
}

void size_view_before_map(WebWindow& w) {
  const double zoom = page_zoom(gtk_widget_get_screen(w.window));
  GtkAllocation page{0, 0, gtk_length(zoom, w.spec.width), gtk_length(zoom, w.spec.height)};
  GtkAllocation now{};
  // The window too: GTK would size it anew only once the window manager has answered the map, and the
  // first frames would show the view at the earlier size (a grown editor cut at its old height above a
  // blank band). Unmapped, the window is not the window manager's, and takes its new size at once.
  gtk_widget_get_allocation(w.window, &now);
  if (!w.spec.transparent && !gtk_widget_get_mapped(w.window) &&
      (now.width != page.width || now.height != page.height)) {
    if (GdkWindow* gdkw = gtk_widget_get_window(w.window)) gdk_window_resize(gdkw, page.width, page.height);
    gtk_widget_get_preferred_size(w.window, nullptr, nullptr);  // GTK allocates only what it has measured
    gtk_widget_size_allocate(w.window, &page);
  }
  gtk_widget_get_allocation(GTK_WIDGET(w.view), &now);
  if (now.width != page.width || now.height != page.height) gtk_widget_size_allocate(GTK_WIDGET(w.view), &page);
}

gulong follow_text_scale(GtkDesktop* desktop) {
  // GtkSettings' own handler has set the screen's new resolution before this one runs.
  return g_signal_connect(gtk_settings_get_default(), "notify::gtk-xft-dpi", G_CALLBACK(on_text_scale_changed),
                          desktop);
}

void GtkDesktop::page_zoom_changed() {
  for (auto& [label, w] : windows_) {
    apply_page_size(*w);
    if (w->fallback_shape) apply_fallback_shape(*w);
  }
}

}  // namespace kov::desktop
