#pragma once
// How a file path is handed to ffmpeg and ffprobe.

#include <filesystem>
#include <string>

namespace kov::engines {

// The path's own bytes (a name need not be UTF-8). A relative path gets "./" in front so that a
// name such as "-y.mp4" or "concat:a|b" can only ever mean that file, never an option or a
// protocol.
std::string ffmpeg_path_arg(const std::filesystem::path& path);

}  // namespace kov::engines
