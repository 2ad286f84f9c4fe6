#pragma once
// Unicode helpers behind the catalog's texts (ICU does the decoding and case mapping).

#include <cstddef>
#include <string>
#include <string_view>

namespace kov::core {

// Full Unicode upper-casing, independent of the process locale (invalid UTF-8 becomes U+FFFD).
std::string unicode_upper(std::string_view text);

// Lossy decoding of `bytes` appended to `out`, handed to ICU in pieces of at most `chunk` bytes
// (ICU lengths are 32-bit); the pieces are cut where the result cannot change.
void append_lossy_utf8(std::string& out, std::string_view bytes, std::size_t chunk);

}  // namespace kov::core
