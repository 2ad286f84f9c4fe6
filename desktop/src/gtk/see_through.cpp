// Drawing see-through windows (the wheel, the toast).
//
// With a compositor, the window is drawn as GTK and WebKit draw it, except while its page's picture is
// stale (see FreshFrameGate): then nothing of the page is drawn and the window stays clear.
//
// Without one, transparent pixels would reach the screen as black. Such a window then takes the outline
// the program gave it (an X shape, for drawing and for input), and paints behind its page the desktop
// that was under it when it was shown, so that what the page leaves transparent looks transparent. That
// picture is read afresh for every show (and again when the window has moved since), only the window's
// own rectangle, just before the window is mapped.
// WebKit copies its picture over whatever is below it (alpha included), so the page is first drawn
// into a layer of its own and that layer is laid over the desktop picture.
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <vector>

#include "detail/gtk_desktop_impl.hpp"

namespace kov::desktop {

namespace {

// X shapes are sets of rectangles: one per pixel row, as wide as the outline is at the row's middle.
cairo_region_t* outline_region(const RoundedRect& r) {
  cairo_region_t* region = cairo_region_create();
  const double radius = std::min(r.radius, std::min(r.width, r.height) / 2);
  const int top = int(std::floor(r.y)), bottom = int(std::ceil(r.y + r.height));
  for (int row = top; row < bottom; ++row) {
    const double mid = row + 0.5;
    double dy = 0;
    if (mid < r.y + radius)
      dy = r.y + radius - mid;
    else if (mid > r.y + r.height - radius)
      dy = mid - (r.y + r.height - radius);
    const double inset = dy > 0 ? radius - std::sqrt(std::max(0.0, radius * radius - dy * dy)) : 0;
    const int left = int(std::lround(r.x + inset)), right = int(std::lround(r.x + r.width - inset));
    if (right <= left) continue;
    const cairo_rectangle_int_t span{left, row, right - left, 1};
    cairo_region_union_rectangle(region, &span);
  }
  return region;
}

gboolean draw_see_through(GtkWidget* window, cairo_t* cr, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  if (!w->backdrop && !w->gate.waiting) return FALSE;  // GTK and WebKit draw it as usual
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (w->backdrop)
    cairo_set_source_surface(cr, w->backdrop, 0, 0);
  else
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  // The page is drawn in any case (WebKit moves on to its next picture only once this one is drawn),
  // but kept off the screen while it settles.
  cairo_push_group(cr);
  gtk_container_propagate_draw(GTK_CONTAINER(window), GTK_WIDGET(w->view), cr);
  cairo_pattern_t* page = cairo_pop_group(cr);
  if (!w->gate.waiting) {
    cairo_set_source(cr, page);
    cairo_paint(cr);
  }
  cairo_pattern_destroy(page);
  return TRUE;
}

// GDK hands a window's outline to the X server only when it paints the window, so an unmapped window
// keeps the outline it was unmapped with (the empty one of a hide) and is mapped with it, until its
// first paint. A drag source that looks for the window under the pointer meanwhile (on the nudge after
// a show) finds none of it there and notices it only on a later move. So an unmapped window's outline
// goes to the X server at once; GDK sets the same one again when it paints.
void send_outline_while_unmapped(WebWindow& w, const cairo_region_t* region) {
  GdkWindow* gw = gtk_widget_get_window(w.window);
  if (!w.fallback_shape || !gw || gtk_widget_get_mapped(w.window) || !GDK_IS_X11_WINDOW(gw)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gw);
  const Window xid = GDK_WINDOW_XID(gw);
  if (!region) {
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  const int scale = std::max(1, gdk_window_get_scale_factor(gw));  // the outline is in GTK's units
  std::vector<XRectangle> rects(static_cast<std::size_t>(cairo_region_num_rectangles(region)));
  for (std::size_t i = 0; i < rects.size(); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, int(i), &r);
    rects[i] = XRectangle{short(r.x * scale), short(r.y * scale), static_cast<unsigned short>(r.width * scale),
                          static_cast<unsigned short>(r.height * scale)};
  }
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rects.data(), int(rects.size()), ShapeSet, YXBanded);
}

void drop_backdrop(WebWindow& w) {
  if (w.backdrop) cairo_surface_destroy(w.backdrop);
  w.backdrop = nullptr;
  w.backdrop_at.reset();
}

}  // namespace

bool screen_is_composited(GtkWidget* any_widget) { return gdk_screen_is_composited(gtk_widget_get_screen(any_widget)); }

namespace {

bool uses_outline(const WebWindow& w) { return w.fallback_shape && !screen_is_composited(w.window); }

// WebKit goes on to the page's next picture only once the last one has been drawn, and GDK draws
// nothing of a window with an empty outline: the page of a window on its way out would stop where it
// was, its fade-out never ending (the hide would wait out its time) and the next show taking in the
// stale picture first. So each frame meanwhile its page is drawn where nobody sees it.
gboolean draw_page_unseen(GtkWidget* window, GdkFrameClock*, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  cairo_surface_t* nowhere = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(nowhere);
  gtk_container_propagate_draw(GTK_CONTAINER(window), GTK_WIDGET(w->view), cr);
  cairo_destroy(cr);
  cairo_surface_destroy(nowhere);
  return G_SOURCE_CONTINUE;
}

void draw_unseen_while(WebWindow& w, bool unseen) {
  if (unseen && !w.unseen_draw) {
    w.unseen_draw = gtk_widget_add_tick_callback(w.window, draw_page_unseen, &w, nullptr);
  } else if (!unseen && w.unseen_draw) {
    gtk_widget_remove_tick_callback(w.window, w.unseen_draw);
    w.unseen_draw = 0;
  }
}

}  // namespace

void apply_shapes(WebWindow& w) {
  draw_unseen_while(w, w.gate.hide_when_settled && uses_outline(w));
  // On its way out (see hide_when_settled): it takes no input, and without a compositor no part of it
  // is on the screen, where it could only show the desktop as it was when it appeared.
  if (w.gate.hide_when_settled) {
    cairo_region_t* nothing = cairo_region_create();
    gtk_widget_input_shape_combine_region(w.window, nothing);
    gtk_widget_shape_combine_region(w.window, uses_outline(w) ? nothing : nullptr);
    cairo_region_destroy(nothing);
    return;
  }
  cairo_region_t* region = uses_outline(w) ? outline_region(gtk_outline(w.window, *w.fallback_shape)) : nullptr;
  gtk_widget_shape_combine_region(w.window, region);
  gtk_widget_input_shape_combine_region(w.window, region);
  send_outline_while_unmapped(w, region);
  if (region) cairo_region_destroy(region);
}

void apply_fallback_shape(WebWindow& w) {
  if (!uses_outline(w)) drop_backdrop(w);
  apply_shapes(w);
  gtk_widget_queue_draw(w.window);
}

void capture_backdrop(WebWindow& w) {
  drop_backdrop(w);
  if (!uses_outline(w)) return;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
  const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
  w.backdrop = read_screen_area(w.window, RectI{w.x * scale, w.y * scale, width * scale, height * scale});
  if (w.backdrop) cairo_surface_set_device_scale(w.backdrop, scale, scale);
  w.backdrop_at = PointI{w.x, w.y};
}

bool backdrop_outdated(const WebWindow& w) { return uses_outline(w) && w.backdrop_at != PointI{w.x, w.y}; }

void connect_see_through(WebWindow& w) {
  g_signal_connect(w.window, "draw", G_CALLBACK(draw_see_through), &w);
  // WebKit stops rendering the page of a window it is told is fully obscured. These windows are kept
  // above all others, so that happens only while one is parked off-screen, where its page should keep
  // rendering out of sight (the parked wheel warms up there). Connected before the view joins the
  // window, this handler runs first and keeps the news from WebKit.
  g_signal_connect(w.window, "visibility-notify-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }), nullptr);
}

void GtkDesktop::composited_changed() {
  for (auto& [label, w] : windows_)
    if (w->fallback_shape) apply_fallback_shape(*w);
}

void GtkDesktop::do_set_fallback_shape(const std::string& label, const RoundedRect& outline) {
  WebWindow& w = existing(label);
  w.fallback_shape = outline;
  apply_fallback_shape(w);
}

}  // namespace kov::desktop
