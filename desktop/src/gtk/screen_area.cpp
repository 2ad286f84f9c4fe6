// Reading what the screen shows in one rectangle, as it is at the moment of asking.
//
// The pixels come straight from the X server (XGetImage on the root window, only the rectangle asked
// for). A cairo surface for the root window would be simpler, but cairo keeps the first picture it
// reads of such a surface and serves that one again on every later read.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "detail/gtk_desktop_impl.hpp"

namespace kov::desktop {

namespace {

// One colour channel of an X pixel, given by its mask, as 8 bits.
std::uint32_t channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  const int low = std::countr_zero(mask), bits = std::popcount(mask);
  const auto value = static_cast<std::uint32_t>((pixel & mask) >> low);
  return bits >= 8 ? value >> (bits - 8) : value << (8 - bits);
}

// The X image already has cairo's RGB24 layout (32-bit pixels 0x00RRGGBB in the machine's byte order).
bool is_rgb24(const XImage& img) {
  const int native = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  return img.bits_per_pixel == 32 && img.byte_order == native && img.red_mask == 0xff0000 && img.green_mask == 0xff00 &&
         img.blue_mask == 0xff;
}

void copy_pixels(XImage& img, unsigned char* data, int stride) {
  const std::size_t row_bytes = std::size_t(img.width) * 4;
  for (int y = 0; y < img.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
    if (is_rgb24(img)) {
      std::memcpy(row, img.data + std::size_t(y) * std::size_t(img.bytes_per_line), row_bytes);
      continue;
    }
    for (int x = 0; x < img.width; ++x) {
      const unsigned long p = XGetPixel(&img, x, y);
      row[x] = channel(p, img.red_mask) << 16 | channel(p, img.green_mask) << 8 | channel(p, img.blue_mask);
    }
  }
}

}  // namespace

cairo_surface_t* read_screen_area(GtkWidget* on_screen, const RectI& area) {
  if (area.width <= 0 || area.height <= 0) return nullptr;
  GdkScreen* screen = gtk_widget_get_screen(on_screen);
  GdkDisplay* gd = gdk_screen_get_display(screen);
  if (!GDK_IS_X11_DISPLAY(gd)) return nullptr;
  Display* display = GDK_DISPLAY_XDISPLAY(gd);
  Screen* xscreen = gdk_x11_screen_get_xscreen(screen);
  cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_RGB24, area.width, area.height);  // black
  if (cairo_surface_status(shot) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(shot);
    return nullptr;
  }
  // The X server refuses a rectangle that reaches past the screen: the part on it is read, the rest
  // (which nobody sees) stays black.
  const int left = std::max(area.x, 0), top = std::max(area.y, 0);
  const int right = std::min(area.x + area.width, WidthOfScreen(xscreen));
  const int bottom = std::min(area.y + area.height, HeightOfScreen(xscreen));
  if (right <= left || bottom <= top) return shot;
  gdk_x11_display_error_trap_push(gd);  // the screen may have shrunk meanwhile
  XImage* img = XGetImage(display, RootWindowOfScreen(xscreen), left, top, unsigned(right - left),
                          unsigned(bottom - top), AllPlanes, ZPixmap);
  gdk_x11_display_error_trap_pop_ignored(gd);
  if (!img) return shot;
  cairo_surface_flush(shot);
  const int stride = cairo_image_surface_get_stride(shot);
  unsigned char* at = cairo_image_surface_get_data(shot) + std::size_t(top - area.y) * std::size_t(stride) +
                      std::size_t(left - area.x) * 4;
  copy_pixels(*img, at, stride);
  XDestroyImage(img);
  cairo_surface_mark_dirty(shot);
  return shot;
}

}  // namespace kov::desktop
