#pragma once
// Reading the pixel size of a PNG file from its header.

#include <filesystem>
#include <optional>

#include "kov/engines/media_probe.hpp"

namespace kov {

// None when the file cannot be opened or does not begin with a valid PNG header.
std::optional<FrameSize> read_png_size(const std::filesystem::path& path);

}  // namespace kov
