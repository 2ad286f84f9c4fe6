#pragma once
// A decoded 8-bit picture in memory: rows top to bottom, no padding, channels interleaved
// (1 gray, 2 gray + alpha, 3 RGB, 4 RGBA).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kov/engines/engine_types.hpp"

namespace kov {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t channels = 0;
  std::vector<std::uint8_t> pixels;  // width * height * channels bytes

  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * channels; }
  bool well_formed() const {
    return channels >= 1 && channels <= 4 && pixels.size() == row_bytes() * height;
  }
};

}  // namespace kov
