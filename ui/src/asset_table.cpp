#include "kov/ui/asset_table.hpp"

#include <brotli/decode.h>

namespace kov::ui {

std::optional<Asset> find_asset(std::span<const Asset> table, std::string_view path) {
  for (const auto& a : table)
    if (a.path == path) return a;
  return std::nullopt;
}

[[nodiscard]] std::expected<std::string, std::string> decompress_asset(const Asset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::unexpected("brotli: out of memory");
  std::string out;
  std::size_t avail_in = asset.brotli.size();
  const std::uint8_t* next_in = asset.brotli.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  unsigned char buffer[16384];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
    return std::unexpected("brotli: corrupt data in " + std::string(asset.path));
  return out;
}

}  // namespace kov::ui
