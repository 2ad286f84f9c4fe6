// Build-time generator of the program's icon: a blue disc carrying the drop wheel's ring of six
// segments around a white hub. Drawn here so the tree holds no binary images.
// Usage: draw_icon OUTPUT.png SIZE

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Rgba {
  double r, g, b, a;
};

// Colour of one sample point in a unit square centred on (0, 0), radius 1 touching the edges.
Rgba sample(double x, double y) {
  const double r = std::hypot(x, y);
  const Rgba none{0, 0, 0, 0};
  const Rgba disc{0.15, 0.39, 0.92, 1.0};
  const Rgba white{1.0, 1.0, 1.0, 1.0};
  if (r > 0.97) return none;
  if (r < 0.22) return white;
  if (r > 0.38 && r < 0.82) {
    // Six segments with gaps, counted clockwise from 12 o'clock like the wheel's slots.
    const double pi = std::acos(-1.0);
    double angle = std::atan2(x, -y);
    if (angle < 0) angle += 2 * pi;
    const double slot = 2 * pi / 6;
    const double within = std::fmod(angle, slot) * r;  // arc length, so the gap has an even width
    if (within > 0.07 && within < slot * r - 0.07) return white;
  }
  return disc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: draw_icon OUTPUT.png SIZE\n");
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size < 8 || size > 1024) {
    std::fprintf(stderr, "draw_icon: bad size %s\n", argv[2]);
    return 2;
  }
  const auto n = static_cast<std::size_t>(size);
  std::vector<png_byte> pixels(n * n * 4);
  constexpr int kSub = 4;  // 4x4 supersampling for smooth edges
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const double x = ((px + (sx + 0.5) / kSub) / size) * 2 - 1;
          const double y = ((py + (sy + 0.5) / kSub) / size) * 2 - 1;
          const Rgba c = sample(x, y);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      const double count = kSub * kSub;
      auto* p = &pixels[(static_cast<std::size_t>(py) * n + static_cast<std::size_t>(px)) * 4];
      auto byte = [](double v) { return static_cast<png_byte>(std::clamp(std::lround(v * 255.0), 0L, 255L)); };
      p[0] = byte(a > 0 ? r / a : 0);
      p[1] = byte(a > 0 ? g / a : 0);
      p[2] = byte(a > 0 ? b / a : 0);
      p[3] = byte(a / count);
    }
  }

  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::fprintf(stderr, "draw_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    std::fprintf(stderr, "draw_icon: png error\n");
    return 1;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::size_t row = 0; row < n; ++row) png_write_row(png, &pixels[row * n * 4]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 ? 0 : 1;
}
