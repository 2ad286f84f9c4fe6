#pragma once
// Files in libvips' own format (".v"): the pixels as they lie in memory, then the image's metadata
// as XML, blobs in Base64. Such a file keeps the source's EXIF block as it was, and libvips reads
// the orientation back out of it whenever the file is opened again: an intermediate holding upright
// pixels must have its EXIF orientation set to upright too, or the next step turns it again.

#include <expected>
#include <filesystem>
#include <string>

#include "kov/engines/engine_error.hpp"

namespace kov::engines {

// Sets every EXIF Orientation entry in the file's "exif-data" block to 1 (upright), in place: the
// block keeps its length, so only those bytes change. A file without EXIF, or without an
// orientation in it, is left alone. Failed when the file is not a readable .v file.
[[nodiscard]] std::expected<void, EngineError> mark_vips_file_upright(const std::filesystem::path& path);

}  // namespace kov::engines
