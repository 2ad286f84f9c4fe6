/*
 * Makes the random secrets of a browser sign-in and the SHA-256 challenge of the verifier, all as
 * unpadded URL-safe Base64 through OpenSSL. The verifier and the state come from random_base64url;
 * the challenge is derived from the verifier.
 */
#include "account/pkce.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <limits>
#include <vector>

namespace kov::app {

std::string base64url_unpadded(std::span<const unsigned char> bytes) {
  // Four characters for each started 3-byte group, plus the NUL that EVP_EncodeBlock writes: 32
  // bytes give 44 + 1, and stripping the one "=" leaves 43 characters.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  // EVP_EncodeBlock takes an int length; the values here are a few dozen bytes.
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

[[nodiscard]] std::expected<std::string, std::string> random_base64url(std::size_t count) {
  // A count above int's range is refused rather than truncated.
  std::vector<unsigned char> bytes(count);
  // RAND_bytes draws from OpenSSL's DRBG, seeded and reseeded from the kernel's getrandom().
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
    return std::unexpected(std::string("the system's random generator failed"));
  return base64url_unpadded(bytes);
}

[[nodiscard]] std::expected<std::string, std::string> new_pkce_verifier() { return random_base64url(48); }

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return base64url_unpadded(std::span<const unsigned char>(digest.data(), length));
}

[[nodiscard]] std::expected<std::string, std::string> new_sign_in_state() { return random_base64url(32); }

}  // namespace kov::app
