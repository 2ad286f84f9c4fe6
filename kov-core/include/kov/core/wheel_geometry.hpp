#pragma once
// Which segment of the circular drop wheel a point falls on.

#include <cstdint>
#include <optional>

namespace kov::core {

// Segments are centred on their directions: segment 0 straight up (screen y grows downwards),
// the next ones clockwise. Both radii belong to the ring; a point off the ring, or n == 0, gives
// none, and so does a point whose distance is not a number.
std::optional<std::uint64_t> wheel_sector(double x, double y, double cx, double cy, double r_inner, double r_outer,
                                          std::uint64_t n);

}  // namespace kov::core
