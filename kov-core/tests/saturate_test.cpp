/*
 * Checks that saturating_cast turns a double into an integer by truncating toward zero, clamping
 * anything beyond the target's range to its nearest limit, and giving 0 for NaN.
 */
#include "kov/core/saturate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace kov::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SaturatingCast, Unsigned32) {
  struct Case {
    double in;
    std::uint32_t want;
  };
  // For an unsigned target every negative value, -0.0 and minus infinity give 0, 41.99 truncates
  // to 41, and everything from the maximum up to infinity gives the maximum.
  const Case cases[] = {
      {kNaN, 0},
      {-kInf, 0},
      {-1.5, 0},
      {0.0, 0},
      {-0.0, 0},
      {41.99, 41},
      {4294967295.0, 4294967295u},
      {4294967295.9, 4294967295u},
      {1e300, 4294967295u},
      {kInf, 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_cast<std::uint32_t>(c.in), c.want) << c.in;
}

TEST(SaturatingCast, Unsigned64AtThePowerOfTwoPastTheMaximum) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // 2^64 is exactly representable as a double but one past the largest uint64, so it must clamp
  // rather than wrap to 0.
  EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709551616.0), kMax);  // 2^64
  EXPECT_EQ(saturating_cast<std::uint64_t>(kInf), kMax);
  // 2^53 + 1 cannot be held in a double; the literal rounds to 2^53, which is what comes out.
  EXPECT_EQ(saturating_cast<std::uint64_t>(9007199254740993.0), 9007199254740992u);
  EXPECT_EQ(saturating_cast<std::uint64_t>(kNaN), 0u);
}

TEST(SaturatingCast, Signed64) {
  using L = std::numeric_limits<std::int64_t>;
  EXPECT_EQ(saturating_cast<std::int64_t>(-kInf), L::min());
  EXPECT_EQ(saturating_cast<std::int64_t>(-1e300), L::min());
  // 2^63 is one past the largest int64, so it clamps to the maximum.
  EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854775808.0), L::max());  // 2^63
  // Truncates toward zero, not down: -2.7 gives -2, not -3.
  EXPECT_EQ(saturating_cast<std::int64_t>(-2.7), -2);
  EXPECT_EQ(saturating_cast<std::int64_t>(kNaN), 0);
}

}  // namespace
}  // namespace kov::core
