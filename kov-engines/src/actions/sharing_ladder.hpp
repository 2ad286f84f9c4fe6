#pragma once
// The sizes and colours Compress for Sharing tries for a picture, largest first: a still image goes
// down the size ladder, an animation on below it with fewer colours and smaller frames by turns.

#include <array>
#include <cstdint>
#include <vector>

#include "runners/vips_header.hpp"

namespace kov::engines {

// Longest side in pixels for each step below the image's own size.
inline constexpr std::array<std::uint32_t, 6> kSizeLadder = {2560, 2048, 1600, 1280, 1024, 800};

// The longest side of the first size step: the picture's own, at most the top of the ladder (also
// when a side cannot be read).
std::uint32_t first_size(const ImageHeader& header);

// The first size, then every ladder entry below it.
std::vector<std::uint32_t> size_steps(std::uint32_t first);

// One try of an animation: the longest side of its frames (never enlarged) and its colours in bits
// per pixel.
struct AnimationRung {
  std::uint32_t side;
  std::uint32_t bits;
  friend bool operator==(const AnimationRung&, const AnimationRung&) = default;
};

// An animation's tries: every size step at Compress's colours, then, from the last size (800, or
// the animation's own when smaller) down to 160 px, fewer colours and smaller frames by turns,
// down to 8 colours. No two tries alike.
std::vector<AnimationRung> animation_rungs(std::uint32_t first);

}  // namespace kov::engines
