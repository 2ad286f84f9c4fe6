#pragma once
// Bytes from outside (tool output, file names) shown as text: valid UTF-8 passes unchanged, every
// invalid sequence becomes U+FFFD. Used only for display and names, never to reach a file again.

#include <filesystem>
#include <string>
#include <string_view>

namespace kov {

std::string lossy_utf8(std::string_view bytes);

// The path's last component as lossy text; empty when it has none ("/" or "").
std::string file_name_lossy(const std::filesystem::path& path);

}  // namespace kov
