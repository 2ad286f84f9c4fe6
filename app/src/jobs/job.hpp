#pragma once
// Job: the files of one request, in drop order, and the action to run on them; one batch.

#include <filesystem>
#include <vector>

#include "kov/core/action.hpp"

namespace kov::app {

struct Job {
  std::vector<std::filesystem::path> files;
  core::Action action;
};

}  // namespace kov::app
