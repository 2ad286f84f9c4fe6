#include "sample_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kov::webkit_pages {

std::vector<std::uint8_t> png_of(int width, int height, const std::function<Rgba(int x, int y)>& pixel) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Rgba c = pixel(x, y);
      guchar* p = pixels + std::size_t(y) * stride + std::size_t(x) * 4;
      p[0] = guchar(c.r), p[1] = guchar(c.g), p[2] = guchar(c.b), p[3] = guchar(c.a);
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

std::vector<std::uint8_t> sample_png() {
  return png_of(kSampleWidth, kSampleHeight, [](int x, int y) {
    const bool left = x < kSampleWidth / 2, top = y < kSampleHeight / 2;
    return top ? (left ? kTopLeft : kTopRight) : (left ? kBottomLeft : kBottomRight);
  });
}

}  // namespace kov::webkit_pages
