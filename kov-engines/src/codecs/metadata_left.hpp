#pragma once
// What a TIFF, GIF or HEIF (HEIC, AVIF) file still holds that tells about its making, read from its
// container without decoding it: the check an image's Remove Metadata passes before its output is
// published. Each gives a short name of the first thing found ("EXIF", "XMP", "a comment", ...), or
// of the structure's fault when it cannot be followed; none when the file holds nothing of that.
// (JPEG, PNG and WebP have theirs beside their stripping: jpeg_metadata_left, png_metadata_left,
// webp_metadata_left.)

#include <optional>
#include <string>
#include <string_view>

namespace kov::engines {

// Every IFD of the chain: any tag that is not part of the picture (its layout, samples, colours,
// resolution, orientation, profile), EXIF, GPS, XMP, IPTC and Photoshop blocks included.
std::optional<std::string> tiff_metadata_left(std::string_view tiff);

// Comment and plain-text extensions, and application extensions other than the looping ones.
std::optional<std::string> gif_metadata_left(std::string_view gif);

// EXIF and MIME (XMP) items of the meta box, and top-level boxes that are no part of the picture.
std::optional<std::string> heif_metadata_left(std::string_view heif);

}  // namespace kov::engines
