/*
 * Builds the argument form of a path: absolute paths pass through unchanged.
 */
#include "runners/ffmpeg_path_arg.hpp"

namespace kov::engines {

std::string ffmpeg_path_arg(const std::filesystem::path& path) {
  if (path.is_absolute()) return path.native();
  // An empty path gives just "./".
  return "./" + path.native();
}

}  // namespace kov::engines
