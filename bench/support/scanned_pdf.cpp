/*
 * Builds a synthetic multi-page PDF for benchmarks. scan_picture draws an RGB gradient with
 * pseudo-random grain. write_scanned_pdf JPEG-encodes one such picture per page, each with a
 * different seed, passes the pages to images_to_pdf and writes the result to disk.
 */
#include "scanned_pdf.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "codecs/jpeg_codec.hpp"
#include "codecs/pdf_writer.hpp"
#include "kov/engines/whole_file.hpp"

namespace kov::bench {

namespace {

// A page-sized scan: a smooth gradient with grain, so JPEG has real work and the file real size.
engines::Picture scan_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  engines::Picture picture{width, height, 3, {}};
  picture.pixels.resize(picture.row_bytes() * height);
  // Each pixel takes one step of this state, so the same seed always gives the same picture.
  std::uint32_t state = seed * 2654435761u + 1;
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      // The top five bits give 0..31, so grain ranges from -16 to 15.
      const int grain = static_cast<int>(state >> 27) - 16;
      // Red follows x, green follows y and blue is a diagonal shifted by the seed. For example, x
      // = 1240 of width 2480 gives red 127.
      const int base[3] = {static_cast<int>(x * 255 / width), static_cast<int>(y * 255 / height),
                           static_cast<int>((x + y + seed * 40) % 256)};
      for (int c = 0; c < 3; ++c) picture.pixels[i++] = static_cast<std::uint8_t>(std::clamp(base[c] + grain, 0, 255));
    }
  }
  return picture;
}

}  // namespace

bool write_scanned_pdf(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                       std::uint32_t quality, int pages, std::uint64_t min_bytes) {
  std::vector<engines::PageImage> images;
  std::uint64_t total = 0;
  // Runs until both the page count and the byte floor are met, but never past 2000 pages. The page
  // index is also the picture seed.
  for (int i = 0; i < 2000 && (static_cast<int>(images.size()) < pages || total < min_bytes); ++i) {
    auto jpeg = engines::encode_jpeg(scan_picture(width, height, static_cast<std::uint32_t>(i)), quality);
    if (!jpeg) return false;
    total += jpeg->size();
    engines::PageImage page;
    page.jpeg = std::move(*jpeg);
    page.width_px = width;
    page.height_px = height;
    // Pixels at 300 dpi become 72-per-inch points, so 2480 px gives 595.2 pt.
    page.width_pt = width * 72.0 / 300.0;
    page.height_pt = height * 72.0 / 300.0;
    images.push_back(std::move(page));
  }
  return engines::write_whole_file(path, engines::images_to_pdf(images)).has_value();
}

}  // namespace kov::bench
