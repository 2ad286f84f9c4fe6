#pragma once
// Pixel classes the page screenshots are read with: the pages' own colours, and text by its ink.

#include "window_capture.hpp"

namespace kov::webkit_pages {

inline bool opaque(Rgba c) { return c.a >= 235; }
inline bool see_through(Rgba c) { return c.a <= 8; }
// Text in the pages' ink (#1C1814), at its core.
inline bool ink(Rgba c) { return opaque(c) && c.r < 90 && c.g < 90 && c.b < 90; }
// Text in a faded ink: clearly darker than the paper, clearly lighter than ink.
inline bool faded_ink(Rgba c) { return opaque(c) && c.r > 110 && c.r < 215 && std::abs(c.r - c.b) < 25; }
inline bool white(Rgba c) { return opaque(c) && c.r > 235 && c.g > 235 && c.b > 235; }
// The product mark's orange gradient (#FF4F1F to #FFA826).
inline bool mark_orange(Rgba c) { return opaque(c) && c.r > 200 && c.g > 50 && c.g < 190 && c.b < 100; }

}  // namespace kov::webkit_pages
