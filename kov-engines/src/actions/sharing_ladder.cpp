#include "actions/sharing_ladder.hpp"

#include <algorithm>

#include "actions/image_write.hpp"

namespace kov::engines {

namespace {

// Each about a fifth to a third smaller than the one before for a typical animation.
constexpr std::array<AnimationRung, 8> kSmallerRungs = {{
    {800, 6},
    {640, 6},
    {640, 5},
    {480, 5},
    {480, 4},
    {320, 4},
    {240, 4},
    {160, 3},
}};

}  // namespace

std::uint32_t first_size(const ImageHeader& header) {
  const std::uint32_t w = header.width.value_or(kSizeLadder[0]);
  const std::uint32_t h = header.height.value_or(kSizeLadder[0]);
  return std::min(std::max(w, h), kSizeLadder[0]);
}

std::vector<std::uint32_t> size_steps(std::uint32_t first) {
  std::vector<std::uint32_t> steps{first};
  for (const std::uint32_t s : kSizeLadder) {
    if (s < first) steps.push_back(s);
  }
  return steps;
}

std::vector<AnimationRung> animation_rungs(std::uint32_t first) {
  std::vector<AnimationRung> rungs;
  for (const std::uint32_t s : size_steps(first)) rungs.push_back({s, kCompressGifBits});
  // The frames are never enlarged: a rung larger than the last size tries that size.
  const std::uint32_t last = rungs.back().side;
  for (const AnimationRung& r : kSmallerRungs) {
    const AnimationRung next{std::min(r.side, last), r.bits};
    if (next != rungs.back()) rungs.push_back(next);
  }
  return rungs;
}

}  // namespace kov::engines
