#include "sample_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kov::webkit_pages {

std::vector<std::uint8_t> sample_png() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kSampleWidth, kSampleHeight);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < kSampleHeight; ++y)
    for (int x = 0; x < kSampleWidth; ++x) {
      const bool left = x < kSampleWidth / 2, top = y < kSampleHeight / 2;
      const Rgba c = top ? (left ? kTopLeft : kTopRight) : (left ? kBottomLeft : kBottomRight);
      guchar* p = pixels + std::size_t(y) * stride + std::size_t(x) * 3;
      p[0] = guchar(c.r), p[1] = guchar(c.g), p[2] = guchar(c.b);
    }
  gchar* buffer = nullptr;
  gsize size = 0;
  std::vector<std::uint8_t> out;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr))
    out.assign(reinterpret_cast<const std::uint8_t*>(buffer), reinterpret_cast<const std::uint8_t*>(buffer) + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

}  // namespace kov::webkit_pages
