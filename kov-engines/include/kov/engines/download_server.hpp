#pragma once
// The vendor's download server: the tools manifest and the tool archives come from it, and so do
// the program's update feed and setup programs.

#include <string_view>

namespace kov::engines {

inline constexpr std::string_view kDownloadServer = "https://downloads.kovconvert.com";

// How its silence is told: "{} did not answer".
inline constexpr std::string_view kDownloadServerName = "the download server";

}  // namespace kov::engines
