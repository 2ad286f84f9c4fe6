/*
 * Encodes bytes as unpadded URL-safe Base64, and fills a buffer of the requested length from
 * getrandom before encoding it; a generator failure is returned with the errno's text.
 */
#include "cloud/random_text.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace kov::engines::cloud {

std::string base64url(std::span<const unsigned char> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The capacity is the unpadded length rounded up: 3 bytes give 4 characters, and 4 bytes give
  // (16+2)/3 = 6 (4 for the group, 2 for the tail).
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // A 1-byte tail yields 2 characters and a 2-byte tail yields 3; no '=' padding follows either.
    const unsigned v = (unsigned{bytes[i]} << 16) | (rest == 2 ? unsigned{bytes[i + 1]} << 8 : 0u);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

[[nodiscard]] std::expected<std::string, EngineError> random_base64url(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    // getrandom may return fewer bytes than asked, so the loop continues from `filled` until the
    // buffer is full.
    const ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
    // A call interrupted by a signal is retried; any other error ends the loop with that errno.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(failed_from_errno(errno));
    filled += static_cast<std::size_t>(n);
  }
  return base64url(bytes);
}

}  // namespace kov::engines::cloud
