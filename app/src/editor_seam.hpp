#pragma once
// Where a drop of Crop (without a rectangle) or Add Background goes: the image editor. The editor
// does not exist yet; until it does, the drop is only logged.

#include <filesystem>
#include <vector>

#include "kov/core/action.hpp"

namespace kov {

struct AppHandle;

// Main thread. Takes the dropped files (in drop order) and the dropped action.
void open_editor(AppHandle& app, std::vector<std::filesystem::path> files, Action action);

}  // namespace kov
