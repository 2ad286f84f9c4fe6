// Ordinary windows (the editor) keep the picture of their page as WebKit last drew it, and show a
// picture of it taken just before they are shown again (see OpeningPicture).
//
// WebKit draws a view only with a picture its page has just sent: asked to draw an area again (one
// that another window uncovered, without a compositor), it draws nothing there and the window's
// background shows through until the page changes. So the window lets WebKit draw into a picture it
// keeps, and is painted from that picture. The view's background is opaque, so what WebKit draws
// replaces what the picture held there. (See-through windows cannot keep one: WebKit lays its
// picture over what is below it, and there a page's partly transparent pixels would pile up.)
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "detail/gtk_desktop_impl.hpp"

namespace kov::desktop {

namespace {

// How long a show waits for the picture of its page before the window is mapped without one (it then
// shows the colour under its page until the page has drawn): only for a page that does not answer.
// WebKit paints the whole page for it, in software, once the page has done what it was doing: a few
// milliseconds for a crop, a fifth to half a second for the background editor with its thirty small
// canvases, and over a second on a busy machine, where a window mapped without it would stay blank
// about as long.
constexpr guint kOpeningPictureWaitMs = 3000;
// How long the opening picture stays at most once the page has settled after the show, for a page that is
// never drawn to the window's edges (see drawn_to_edges). Counted from the settling, not from the map:
// on a busy machine the page can take longer than that to settle, and the window would show only the
// colour under its page meanwhile, a blank white editor.
constexpr guint kOpeningPictureStayMs = 1500;

// Limits drawing on `to` to the area being drawn on `from` (both in the window's coordinates).
void clip_like(cairo_t* from, cairo_t* to) {
  cairo_rectangle_list_t* rects = cairo_copy_clip_rectangle_list(from);
  if (rects->status == CAIRO_STATUS_SUCCESS) {
    for (int i = 0; i < rects->num_rectangles; ++i) {
      const cairo_rectangle_t& r = rects->rectangles[i];
      cairo_rectangle(to, r.x, r.y, r.width, r.height);
    }
  } else if (GdkRectangle r; gdk_cairo_get_clip_rectangle(from, &r)) {
    cairo_rectangle(to, r.x, r.y, r.width, r.height);
  }
  cairo_rectangle_list_destroy(rects);
  cairo_clip(to);
}

// The kept picture at the window's present size; a resize keeps what fits of the earlier one until
// the page has drawn itself at the new size.
cairo_surface_t* picture_at_size(WebWindow& w) {
  const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
  const int width = gtk_widget_get_allocated_width(w.window) * scale;
  const int height = gtk_widget_get_allocated_height(w.window) * scale;
  if (width <= 0 || height <= 0) return nullptr;
  if (w.picture && cairo_image_surface_get_width(w.picture) == width &&
      cairo_image_surface_get_height(w.picture) == height)
    return w.picture;
  cairo_surface_t* fresh = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);  // clear
  if (cairo_surface_status(fresh) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(fresh);
    return nullptr;
  }
  cairo_surface_set_device_scale(fresh, scale, scale);
  if (w.picture) {
    cairo_t* cr = cairo_create(fresh);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, w.picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(w.picture);
  }
  w.picture = fresh;
  return fresh;
}

// Lets WebKit draw the area `cr` draws into the kept picture, and returns that picture (null while
// the window has no size).
cairo_surface_t* draw_page_picture(WebWindow& w, cairo_t* cr) {
  cairo_surface_t* picture = picture_at_size(w);
  if (!picture) return nullptr;
  cairo_t* into = cairo_create(picture);
  clip_like(cr, into);
  gtk_container_propagate_draw(GTK_CONTAINER(w.window), GTK_WIDGET(w.view), into);
  cairo_destroy(into);
  cairo_surface_flush(picture);
  return picture;
}

void drop_earlier_picture(WebWindow& w) {
  if (w.opening.earlier) cairo_surface_destroy(w.opening.earlier);
  w.opening.earlier = nullptr;
}

void drop_opening_surface(WebWindow& w) {
  if (w.opening.surface) cairo_surface_destroy(w.opening.surface);
  w.opening.surface = nullptr;
  drop_earlier_picture(w);
  if (w.opening.give_up) g_source_remove(w.opening.give_up);
  w.opening.give_up = 0;
}

// Whether WebKit has drawn the kept picture to its edges (it starts clear at each show). Just after a
// show WebKit can still hold a picture of the page at the window's earlier size, which leaves the rest
// of a grown window clear: the page laid out at its old height above an empty band.
bool drawn_to_edges(cairo_surface_t* picture) {
  const int width = cairo_image_surface_get_width(picture), height = cairo_image_surface_get_height(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  const unsigned char* data = cairo_image_surface_get_data(picture);
  if (!data || width <= 0 || height <= 0) return false;
  auto opaque = [&](int x, int y) {
    std::uint32_t pixel;
    std::memcpy(&pixel, data + std::ptrdiff_t(y) * stride + std::ptrdiff_t(x) * 4, sizeof pixel);
    return (pixel >> 24) != 0;
  };
  for (int x = 0; x < width; x += 7)
    if (!opaque(x, height - 1)) return false;
  for (int y = 0; y < height; y += 7)
    if (!opaque(width - 1, y)) return false;
  return opaque(width - 1, height - 1);
}

// Whether the view still draws the frame a process ended for renewal left in it (the previous edit):
// what it draws first after the show counts as that frame until it draws something else.
bool stale_frame(WebWindow& w, cairo_surface_t* picture) {
  if (!w.renewal.stale_frame) return false;
  const auto* data = reinterpret_cast<const char*>(cairo_image_surface_get_data(picture));
  const auto size = std::size_t(cairo_image_surface_get_stride(picture)) * cairo_image_surface_get_height(picture);
  const std::uint64_t print = data ? std::hash<std::string_view>{}(std::string_view(data, size)) : 0;
  if (!w.renewal.stale_print) w.renewal.stale_print = print;
  if (*w.renewal.stale_print == print) return true;
  w.renewal.stale_frame = false;
  w.renewal.stale_print.reset();
  return false;
}

// Whether the view draws what the window showed before it was last hidden (see OpeningPicture), on the
// part both pictures cover: a window grown since shows it above a clear band, a shrunk one its top. Once
// the view draws anything else, its page has sent a frame of this show, and nothing earlier is drawn again.
bool earlier_frame(WebWindow& w, cairo_surface_t* picture) {
  if (!w.opening.earlier) return false;
  const int width = std::min(cairo_image_surface_get_width(picture), cairo_image_surface_get_width(w.opening.earlier));
  const int height =
      std::min(cairo_image_surface_get_height(picture), cairo_image_surface_get_height(w.opening.earlier));
  const unsigned char* now = cairo_image_surface_get_data(picture);
  const unsigned char* before = cairo_image_surface_get_data(w.opening.earlier);
  const int now_stride = cairo_image_surface_get_stride(picture);
  const int before_stride = cairo_image_surface_get_stride(w.opening.earlier);
  bool same = now && before && width > 0 && height > 0;
  for (int y = 0; same && y < height; ++y)
    same = std::memcmp(now + std::ptrdiff_t(y) * now_stride, before + std::ptrdiff_t(y) * before_stride,
                       std::size_t(width) * 4) == 0;
  if (!same) drop_earlier_picture(w);
  return same;
}

// The page's picture over the colour the view shows where the page draws nothing. While the page
// settles (see FreshFrameGate), its opening picture when the show has one, else only that colour.
gboolean draw_page_window(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  cairo_surface_t* page = draw_page_picture(*w, cr);
  GdkRGBA under{};
  webkit_web_view_get_background_color(w->view, &under);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  gdk_cairo_set_source_rgba(cr, &under);
  cairo_paint(cr);
  cairo_restore(cr);
  // The opening picture stays until the page has settled and WebKit has drawn all of it, in a frame of
  // the page's own process. Every draw is looked at: the first one after the show holds the stale frame.
  const bool stale = page && w->opening.surface && (stale_frame(*w, page) || earlier_frame(*w, page));
  if (page && !w->gate.waiting && (!w->opening.surface || (drawn_to_edges(page) && !stale))) {
    drop_opening_surface(*w);
    cairo_set_source_surface(cr, page, 0, 0);
    cairo_paint(cr);
  } else if (w->opening.surface) {
    cairo_set_source_surface(cr, w->opening.surface, 0, 0);
    cairo_paint(cr);
  }
  return TRUE;
}

// No longer waits for the picture asked for; an answer still on its way is ignored.
void stop_waiting_for_opening_picture(WebWindow& w) {
  if (w.opening.timeout) g_source_remove(w.opening.timeout);
  w.opening.timeout = 0;
  w.opening.pending = false;
  ++w.opening.generation;
}

gboolean opening_picture_outstayed(gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->opening.give_up = 0;
  w->renewal.stale_frame = false;  // a page that draws nothing new is shown as it is
  drop_opening_surface(*w);
  gtk_widget_queue_draw(w->window);
  return G_SOURCE_REMOVE;
}

void opening_picture_done(WebWindow& w) {
  stop_waiting_for_opening_picture(w);
  // What WebKit draws from now on starts on a clear picture (see drawn_to_edges), never on one kept
  // from an earlier show: where WebKit has not drawn yet, the previous edit would show through. The
  // earlier one tells the view's own copy of it apart from the page's first frame of this show.
  drop_earlier_picture(w);
  if (w.opening.surface) w.opening.earlier = std::exchange(w.picture, nullptr);
  if (w.picture) cairo_surface_destroy(w.picture);
  w.picture = nullptr;
  map_held_window(w);
}

void on_opening_picture(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::uint64_t> generation(static_cast<std::uint64_t*>(data));
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  WebWindow* w = window_of(view);
  if (!w || !w->opening.pending || w->opening.generation != *generation) {
    if (surface) cairo_surface_destroy(surface);
    return;
  }
  drop_opening_surface(*w);
  // Drawn in the window's units: the picture has the page's pixels, as many per unit as the view has.
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(w->view));
  if (surface && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS && width > 0) {
    const double scale = double(cairo_image_surface_get_width(surface)) / width;
    cairo_surface_set_device_scale(surface, scale, scale);
    w->opening.surface = surface;
  } else if (surface) {
    cairo_surface_destroy(surface);
  }
  opening_picture_done(*w);
}

// Once the page has taken the size it is about to be shown at: the view's new size reaches the web
// process on its own schedule, and a picture taken before would show a window grown for its new edit
// (the editor for Add Background) with the page laid out at its old height and a blank band below.
void on_page_at_opening_size(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::uint64_t> generation(static_cast<std::uint64_t*>(data));
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(v);
  WebWindow* w = window_of(view);
  if (!w || !w->opening.pending || w->opening.generation != *generation) return;
  webkit_web_view_get_snapshot(w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_opening_picture, new std::uint64_t(w->opening.generation));
}

gboolean opening_picture_timed_out(gpointer data) {
  auto* w = static_cast<WebWindow*>(data);
  w->opening.timeout = 0;
  opening_picture_done(*w);
  return G_SOURCE_REMOVE;
}

void on_warm_picture(GObject* view, GAsyncResult* result, gpointer) {
  if (cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    cairo_surface_destroy(surface);
}

}  // namespace

void warm_opening_picture(WebWindow& w) {
  if (w.spec.transparent || gtk_widget_get_mapped(w.window) || w.hold.waiting || w.opening.pending) return;
  size_view_before_map(w);
  webkit_web_view_get_snapshot(w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_warm_picture, nullptr);
}

void connect_page_window(WebWindow& w) { g_signal_connect(w.window, "draw", G_CALLBACK(draw_page_window), &w); }

void take_opening_picture(WebWindow& w) {
  forget_opening_picture(w);
  w.opening.pending = true;
  // At the size the window will show it (the page lays itself out anew first).
  size_view_before_map(w);
  // The page's own height, in its pixels, once laid out anew (reading a box lays it out).
  static constexpr char kAtSize[] =
      "const fits = () => Math.abs(innerHeight - height) <= 1 && Math.abs(innerWidth - width) <= 1;"
      "if (!fits()) await new Promise(done => addEventListener('resize', function wait() {"
      "  if (fits()) { removeEventListener('resize', wait); done(); } }));"
      "document.documentElement.getBoundingClientRect();";
  GVariantDict size;
  g_variant_dict_init(&size, nullptr);
  g_variant_dict_insert(&size, "width", "d", w.spec.width);
  g_variant_dict_insert(&size, "height", "d", w.spec.height);
  webkit_web_view_call_async_javascript_function(w.view, kAtSize, -1, g_variant_dict_end(&size), nullptr, nullptr,
                                                 nullptr, on_page_at_opening_size,
                                                 new std::uint64_t(w.opening.generation));
  w.opening.timeout = g_timeout_add(kOpeningPictureWaitMs, opening_picture_timed_out, &w);
}

void opening_picture_settled(WebWindow& w) {
  // A page that never draws to its edges shows itself all the same, later.
  if (w.opening.surface && !w.opening.give_up)
    w.opening.give_up = g_timeout_add(kOpeningPictureStayMs, opening_picture_outstayed, &w);
}

void forget_opening_picture(WebWindow& w) {
  stop_waiting_for_opening_picture(w);
  drop_opening_surface(w);
}

}  // namespace kov::desktop
