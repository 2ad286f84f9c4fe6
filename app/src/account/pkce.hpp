#pragma once
// The secrets of one browser sign-in: the PKCE code verifier and its S256 challenge (RFC 7636),
// and the state value that ties the browser's return to the sign-in this program started.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kov::app {

// URL-safe Base64 without padding (alphabet A-Z, a-z, 0-9, "-", "_").
std::string base64url_unpadded(std::span<const unsigned char> bytes);

// `count` bytes from the system's cryptographic generator, encoded as above. Fails only when the
// generator does; a weaker value is never made instead.
[[nodiscard]] std::expected<std::string, std::string> random_base64url(std::size_t count);

// 48 random bytes: always 64 characters.
[[nodiscard]] std::expected<std::string, std::string> new_pkce_verifier();

// SHA-256 of the verifier's bytes, encoded as above: always 43 characters.
std::string pkce_challenge(std::string_view verifier);

// 32 random bytes: 43 characters. The service hands it back unchanged with the callback.
[[nodiscard]] std::expected<std::string, std::string> new_sign_in_state();

}  // namespace kov::app
