#include "kov/core/crop_geometry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kov::core {
namespace {

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

TEST(ClampCrop, Table) {
  struct Case {
    CropRect rect;
    std::uint32_t w, h;
    CropRect want;
  };
  const Case cases[] = {
      {{500, 10, 0, 9999}, 400, 300, {399, 10, 1, 290}},       // moved in, widened, cut
      {{10, 20, 100, 50}, 400, 300, {10, 20, 100, 50}},        // already inside
      {{0, 0, 400, 300}, 400, 300, {0, 0, 400, 300}},          // whole image
      {{399, 299, 5, 5}, 400, 300, {399, 299, 1, 1}},          // last pixel
      {{kMax, kMax, kMax, kMax}, 400, 300, {399, 299, 1, 1}},  // no wrap-around anywhere
      {{5, 5, 10, 10}, 0, 0, {0, 0, 0, 0}},                    // empty image
      {{5, 5, 10, 10}, 0, 8, {0, 5, 0, 3}},                    // one empty dimension
      {{kMax, 3, kMax, 1}, kMax, 10, {kMax - 1, 3, 1, 1}},     // largest image
      {{0, 0, 0, 0}, 1, 1, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    const CropRect got = clamp_crop(c.rect, c.w, c.h);
    EXPECT_EQ(got, c.want) << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x" << c.rect.height << " in "
                           << c.w << "x" << c.h << " gave " << got.x << "," << got.y << " " << got.width << "x"
                           << got.height;
  }
}

TEST(CropFractions, ScalesByTheImageSize) {
  EXPECT_EQ(crop_fractions({100, 50, 200, 100}, 400, 200), (CropFractions{0.25, 0.25, 0.5, 0.5}));
  // A zero dimension divides by 1.
  EXPECT_EQ(crop_fractions({100, 50, 200, 100}, 0, 0), (CropFractions{100, 50, 200, 100}));
  EXPECT_EQ(crop_fractions({100, 50, 200, 100}, 0, 100), (CropFractions{100, 0.5, 200, 1}));
  // Not clamped.
  EXPECT_EQ(crop_fractions({800, 0, 400, 400}, 400, 200), (CropFractions{2, 0, 1, 2}));
}

}  // namespace
}  // namespace kov::core
