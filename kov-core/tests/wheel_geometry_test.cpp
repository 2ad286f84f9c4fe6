#include "kov/core/wheel_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace kov::core {
namespace {

// The shell's wheel: centre (160, 160), ring from 58 to 150.
constexpr double kC = 160.0;
constexpr double kInner = 58.0;
constexpr double kOuter = 150.0;

// A point at `radius` from the centre, `degrees` clockwise from straight up (screen y down).
std::optional<std::uint64_t> at(double degrees, double radius, std::uint64_t n) {
  const double a = degrees * std::numbers::pi / 180.0;
  return wheel_sector(kC + radius * std::sin(a), kC - radius * std::cos(a), kC, kC, kInner, kOuter, n);
}

TEST(WheelSector, RadiiBelongToTheRing) {
  struct Case {
    double x, y;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {kC, kC - 58.0, 0},              // exactly the inner radius, straight up
      {kC, kC - 150.0, 0},             // exactly the outer radius
      {kC, kC - 57.9, std::nullopt},   // just inside the hole
      {kC, kC - 150.1, std::nullopt},  // just outside
      {kC + 58.0, kC, 1},              // inner radius, straight right
      {kC - 150.0, kC, 3},             // outer radius, straight left
      {kC, kC, std::nullopt},          // the centre
  };
  for (const auto& c : cases) EXPECT_EQ(wheel_sector(c.x, c.y, kC, kC, kInner, kOuter, 4), c.want) << c.x << "," << c.y;
}

TEST(WheelSector, FourSegmentsCentredOnTheirDirections) {
  struct Case {
    double degrees;
    std::uint64_t want;
  };
  const Case cases[] = {
      {0, 0},   {90, 1},  {180, 2}, {270, 3},  // up, right, down, left
      {44, 0},  {46, 1},                       // either side of the border at 45°
      {-10, 0}, {350, 0},                      // just left of up wraps to 0
      {314, 3}, {316, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.degrees, 100.0, 4), c.want) << c.degrees;
}

TEST(WheelSector, ExactBorderBelongsToTheLaterSegment) {
  // Straight right on a two-segment wheel is exactly on the border between 0 and 1.
  EXPECT_EQ(wheel_sector(kC + 100.0, kC, kC, kC, kInner, kOuter, 2), 1u);
}

TEST(WheelSector, NoSegmentsOrOneSegment) {
  EXPECT_EQ(at(0, 100.0, 0), std::nullopt);
  for (double deg : {0.0, 90.0, 179.0, 181.0, 270.0, 359.9}) EXPECT_EQ(at(deg, 100.0, 1), 0u) << deg;
}

TEST(WheelSector, JustLeftOfUpNeverReturnsN) {
  // An angle a hair below 0 becomes 2π after the turn is added; it must still be segment 0.
  const double tiny = std::nextafter(kC, 0.0);
  EXPECT_EQ(wheel_sector(tiny, kC - 100.0, kC, kC, kInner, kOuter, 7), 0u);
  EXPECT_EQ(wheel_sector(tiny, kC - 100.0, kC, kC, kInner, kOuter, 1), 0u);
}

TEST(WheelSector, NonFinitePointsMiss) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(wheel_sector(nan, kC, kC, kC, kInner, kOuter, 4), std::nullopt);
  EXPECT_EQ(wheel_sector(kC, nan, kC, kC, kInner, kOuter, 4), std::nullopt);
  EXPECT_EQ(wheel_sector(inf, kC, kC, kC, kInner, kOuter, 4), std::nullopt);
}

TEST(WheelSector, ManySegments) {
  EXPECT_EQ(at(0, 100.0, 9), 0u);
  EXPECT_EQ(at(40, 100.0, 9), 1u);   // segment 1 is centred on 40°
  EXPECT_EQ(at(320, 100.0, 9), 8u);  // the last, centred on 320°
}

}  // namespace
}  // namespace kov::core
