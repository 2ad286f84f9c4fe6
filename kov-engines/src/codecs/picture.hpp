#pragma once
// A decoded 8-bit picture in memory: rows top to bottom, no padding, channels interleaved
// (1 gray, 2 gray + alpha, 3 RGB, 4 RGBA).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kov/engines/engine_types.hpp"

namespace kov::engines {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;
  std::vector<std::uint8_t> pixels;  // width * height * channels bytes

  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * channels; }
  bool well_formed() const { return channels >= 1 && channels <= 4 && pixels.size() == row_bytes() * height; }
};

// Pixels held by someone else (a renderer's bitmap, say): rows `stride` bytes apart, each pixel
// `pixel_bytes` bytes of which the first `channels` are samples (RGB with a fourth byte unused is
// channels 3, pixel_bytes 4). Valid only while its owner keeps the pixels.
struct PictureView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  std::uint8_t channels = 0;
  std::uint8_t pixel_bytes = 0;
};

inline PictureView view_of(const Picture& picture) {
  return PictureView{picture.pixels.data(), picture.width,    picture.height,
                     picture.row_bytes(),   picture.channels, picture.channels};
}

}  // namespace kov::engines
