#pragma once
// Writing a whole file in one call.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kov::engines {

// Creates the file, or truncates it when it exists, and writes every byte. On error a partly
// written file may remain; callers turn the error into Failed with failed_from.
[[nodiscard]] std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path,
                                                                    std::string_view bytes);

}  // namespace kov::engines
