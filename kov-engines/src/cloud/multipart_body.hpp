#pragma once
// The multipart/form-data body of an upload: text fields, then one file part.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "cloud/console_client.hpp"

namespace kov::engines::cloud {

// "kov-" and 24 URL-safe Base64 characters of fresh random bytes (28 characters in all).
[[nodiscard]] std::expected<std::string, EngineError> multipart_boundary();

// The file part's name: the path's last component as lossy text, without double quotes and
// control characters (so it can neither end the quoted value nor add header lines); "audio" when
// the path has no last component.
std::string multipart_file_name(const std::filesystem::path& file);

// The whole body: each field, then the file part with its bytes, then the closing boundary.
std::string multipart_body(std::string_view boundary, const MultipartFields& fields, std::string_view file_name,
                           std::string_view file_bytes);

}  // namespace kov::engines::cloud
