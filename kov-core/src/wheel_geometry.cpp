#include "kov/core/wheel_geometry.hpp"

#include <cmath>
#include <numbers>

#include "kov/core/saturate.hpp"

namespace kov::core {

std::optional<std::uint64_t> wheel_sector(double x, double y, double cx, double cy, double r_inner, double r_outer,
                                          std::uint64_t n) {
  if (n == 0) return std::nullopt;
  const double dx = x - cx;
  const double dy = y - cy;
  const double d = std::hypot(dx, dy);
  // Written so that a NaN distance misses rather than landing on segment 0.
  if (!(d >= r_inner && d <= r_outer)) return std::nullopt;
  constexpr double kTurn = 2.0 * std::numbers::pi;
  double angle = std::atan2(dx, -dy);
  if (angle < 0.0) angle += kTurn;
  const double step = kTurn / static_cast<double>(n);
  // The modulo folds the last half-segment left of straight up (and an angle that rounded up to
  // a full turn) back onto segment 0.
  return saturating_cast<std::uint64_t>((angle + step / 2.0) / step) % n;
}

}  // namespace kov::core
