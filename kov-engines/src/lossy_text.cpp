#include "kov/engines/lossy_text.hpp"

#include <cstdint>

namespace kov {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is not one. An invalid
// sequence is replaced by one U+FFFD per maximal invalid prefix (the usual lossy rule), which
// `skip` gives: how many bytes the broken sequence spans before the next possible start.
struct Decoded {
  std::size_t valid = 0;
  std::size_t skip = 1;
};

Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return {1, 1};
  std::size_t need = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {0, k};
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    const std::uint8_t min = k == 1 ? lo : 0x80;
    const std::uint8_t max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return {0, k};
  }
  return {need + 1, need + 1};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Decoded d = decode_at(bytes, i);
    if (d.valid > 0) {
      out.append(bytes.substr(i, d.valid));
    } else {
      out.append(kReplacement);
    }
    i += d.skip;
  }
  return out;
}

std::string file_name_lossy(const std::filesystem::path& path) {
  return lossy_utf8(path.filename().native());
}

}  // namespace kov
