#include "window_capture.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "page_session.hpp"

namespace kov::webkit_pages {

bool near(Rgba got, Rgba want, int tolerance) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

std::string hex(Rgba c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X/%d", c.r & 0xff, c.g & 0xff, c.b & 0xff, c.a);
  return text;
}

Shot::Shot(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
Shot::Shot(const Shot& other) : pixbuf_(GDK_PIXBUF(g_object_ref(other.pixbuf_))) {}
Shot& Shot::operator=(const Shot& other) {
  if (this != &other) {
    g_object_ref(other.pixbuf_);
    g_object_unref(pixbuf_);
    pixbuf_ = other.pixbuf_;
  }
  return *this;
}
Shot::~Shot() { g_object_unref(pixbuf_); }

int Shot::width() const { return gdk_pixbuf_get_width(pixbuf_); }
int Shot::height() const { return gdk_pixbuf_get_height(pixbuf_); }

Rgba Shot::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width() || y >= height()) return {0, 0, 0, 0};
  const int channels = gdk_pixbuf_get_n_channels(pixbuf_);
  const guchar* p =
      gdk_pixbuf_read_pixels(pixbuf_) + std::size_t(y) * gdk_pixbuf_get_rowstride(pixbuf_) + std::size_t(x) * channels;
  return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(pixbuf_) ? p[3] : 255};
}

int Shot::count(Box box, const std::function<bool(Rgba)>& match) const {
  int n = 0;
  for (int y = box.y; y < box.y + box.height; ++y)
    for (int x = box.x; x < box.x + box.width; ++x) n += match(at(x, y)) ? 1 : 0;
  return n;
}

Box Shot::bounds(Box within, const std::function<bool(Rgba)>& match) const {
  int x0 = width(), y0 = height(), x1 = -1, y1 = -1;
  for (int y = within.y; y < within.y + within.height; ++y)
    for (int x = within.x; x < within.x + within.width; ++x)
      if (match(at(x, y))) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  if (x1 < 0) return {};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

bool Shot::same_pixels(const Shot& other) const {
  if (width() != other.width() || height() != other.height()) return false;
  for (int y = 0; y < height(); ++y)
    for (int x = 0; x < width(); ++x) {
      const Rgba a = at(x, y), b = other.at(x, y);
      if (a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a) return false;
    }
  return true;
}

[[nodiscard]] std::expected<void, std::string> Shot::save_png(const std::string& path) const {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  GError* error = nullptr;
  if (!gdk_pixbuf_save(pixbuf_, path.c_str(), "png", &error, nullptr)) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(path + ": " + text);
  }
  return {};
}

std::optional<Shot> capture(GtkWidget* toplevel) {
  if (!toplevel || !gtk_widget_get_mapped(toplevel)) return std::nullopt;
  GdkWindow* window = gtk_widget_get_window(toplevel);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
  if (!pixbuf) return std::nullopt;
  return Shot(pixbuf);
}

Settled capture_settled(GtkWidget* toplevel, const std::function<bool(const Shot&)>& drawn,
                        std::chrono::milliseconds limit) {
  constexpr int kSameInARow = 4;
  Settled out;
  int same = 0;
  out.settled = pump_until(
      [&] {
        std::optional<Shot> now = capture(toplevel);
        const bool unchanged = now && out.shot && now->same_pixels(*out.shot);
        same = unchanged && drawn(*now) ? same + 1 : 1;
        if (now) out.shot = std::move(now);
        if (same >= kSameInARow) return true;
        pump_for(std::chrono::milliseconds(150));
        return false;
      },
      limit);
  return out;
}

}  // namespace kov::webkit_pages
