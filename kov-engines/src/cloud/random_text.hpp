#pragma once
// Unguessable text from the system's random generator: multipart boundaries (and any other
// one-time value the console protocol needs), in URL-safe Base64 without padding.

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "kov/engines/engine_error.hpp"

namespace kov::engines::cloud {

// URL-safe Base64 (A-Z a-z 0-9 - _) without padding.
std::string base64url(std::span<const unsigned char> bytes);

// `count` bytes from the kernel's generator (getrandom), in URL-safe Base64. Failed with the
// system's text when the generator cannot be read.
[[nodiscard]] std::expected<std::string, EngineError> random_base64url(std::size_t count);

}  // namespace kov::engines::cloud
