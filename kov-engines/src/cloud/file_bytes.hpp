#pragma once
// Reading a whole file into memory (an upload, a text to speak, the account file).

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace kov::engines::cloud {

// Every byte of the file; the system's error when it cannot be opened or read (a folder included).
[[nodiscard]] std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

}  // namespace kov::engines::cloud
