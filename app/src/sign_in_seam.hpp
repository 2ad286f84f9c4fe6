#pragma once
// Where a drop of Speak or Transcribe goes: the sign-in gate in front of the cloud speech service.
// The gate does not exist yet; until it does, the drop is only logged.

#include <filesystem>
#include <vector>

#include "kov/core/action.hpp"

namespace kov {

struct AppHandle;

// Main thread. Takes the dropped files (in drop order) and the dropped action.
void run_or_request_sign_in(AppHandle& app, std::vector<std::filesystem::path> files, Action action);

}  // namespace kov
