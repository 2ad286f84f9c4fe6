#pragma once
// The orientation entry of an EXIF block ("Exif\0\0" and a TIFF structure, or the TIFF structure
// alone), read and set in place. Only the main image's IFD and the IFDs chained after it (the
// thumbnail's) are looked at; entries outside the block's bounds are left alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kov::engines {

// The main image's orientation (1 to 8 when valid); none when the block has no orientation entry
// or is no EXIF block.
std::optional<std::uint32_t> exif_orientation(std::string_view exif);

// Sets every orientation entry to 1 (upright); the block keeps its length. False when it is no
// EXIF block.
bool mark_exif_upright(std::string& exif);

// The smallest EXIF structure that holds the orientation and nothing else (big-endian, one IFD
// with one entry, no "Exif\0\0" prefix): what a file keeps so that it is still shown turned as
// before once the rest of its EXIF block is gone.
std::string orientation_only_exif(std::uint32_t orientation);

// True for an EXIF block (with or without the prefix) whose only content is an orientation entry
// of 2 to 8: one IFD, one entry, no chained IFD and nothing else in it.
bool exif_holds_only_orientation(std::string_view exif);

}  // namespace kov::engines
