#pragma once
// Reading and writing a whole file in one call.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace kov::engines {

// Every byte of the file; the system's error when it cannot be opened or read (a folder included).
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// Creates the file, or truncates it when it exists, and writes every byte. On error a partly
// written file may remain; callers turn the error into Failed with failed_from.
[[nodiscard]] std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path,
                                                                    std::string_view bytes);

}  // namespace kov::engines
