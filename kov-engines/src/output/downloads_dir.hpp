#pragma once
// Making the user's download folder exist when an output has to go there (where it is:
// base/downloads_place.hpp).

#include <expected>
#include <filesystem>

#include "kov/engines/engine_error.hpp"

namespace kov::engines {

// Creates the folder, and any missing parents, when it does not exist yet; Failed with the
// system's text when that is not possible.
[[nodiscard]] std::expected<void, EngineError> ensure_downloads_dir(const std::filesystem::path& folder);

}  // namespace kov::engines
