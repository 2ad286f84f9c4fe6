/*
 * Serves the pages' files from an in-memory table of Brotli-compressed assets. A request path is
 * turned into a table key by find_asset, the entry's bytes are expanded by brotli_decompress, and
 * mime_for_path gives a content type from a file name's extension. The functions share no state
 * and can be called in any order.
 */
#include "kov/desktop/assets.hpp"

#include <brotli/decode.h>

#include <array>

namespace kov::desktop {

namespace {
// Once the expanded text passes this size (256 MiB), decoding stops and the result is reported as
// corrupt data.
constexpr std::size_t kMaxDecompressed = std::size_t{256} << 20;  // far above any page; stops a bad table
}

const Asset* find_asset(const AssetTable& table, std::string_view request_path) {
  // The query and fragment are cut first, so "/app.js?v=2#x" is looked up as "/app.js".
  if (const auto cut = request_path.find_first_of("?#"); cut != std::string_view::npos)
    request_path = request_path.substr(0, cut);
  std::string key;
  if (!request_path.starts_with('/')) key.push_back('/');
  key += request_path;
  // The root maps to the start page: "", "/" and "/?a=1" all give "/index.html".
  if (key == "/") key = "/index.html";
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

[[nodiscard]] std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::unexpected("brotli: out of memory");
  std::string out;
  std::size_t avail_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::array<std::uint8_t, 64 * 1024> buf;
  BrotliDecoderResult r;
  // Decodes in 64 KiB chunks, appending each chunk, for as long as the decoder reports that it has
  // more output waiting.
  do {
    std::size_t avail_out = buf.size();
    std::uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
    if (out.size() > kMaxDecompressed) r = BROTLI_DECODER_RESULT_ERROR;
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Success also needs all input consumed: a complete stream followed by extra bytes gives SUCCESS
  // with avail_in above zero, reported as trailing data.
  const bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  std::string why = ok                                            ? std::string()
                    : r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT ? "brotli: truncated data"
                    : r == BROTLI_DECODER_RESULT_SUCCESS          ? "brotli: trailing data"
                                                                  : "brotli: corrupt data";
  BrotliDecoderDestroyInstance(st);
  if (!ok) return std::unexpected(why);
  return out;
}

std::string mime_for_path(std::string_view path) {
  // The extension is whatever follows the last dot and is compared case-sensitively, so "a.tar.gz"
  // gives "gz", "INDEX.HTML" matches nothing, and a name without a dot gets the octet-stream
  // fallback.
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  struct Entry {
    std::string_view ext, mime;
  };
  static constexpr std::array<Entry, 12> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
  }};
  for (const auto& e : kTypes)
    if (e.ext == ext) return std::string(e.mime);
  return "application/octet-stream";
}

}  // namespace kov::desktop
