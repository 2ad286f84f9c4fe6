#pragma once
// Compresses test data the way the build compresses the pages.

#include <brotli/encode.h>

#include <cstdint>
#include <string_view>
#include <vector>

inline std::vector<std::uint8_t> brotli_compress_for_test(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}
