#pragma once
// Writing a prepared buffer (an input the engines build for a tool) to a file in one go.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kov {

// Creates the file, or truncates it when it exists, and writes every byte. On error a partly
// written file may remain; callers turn the error into Failed with failed_from.
std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kov
