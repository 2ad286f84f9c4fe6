#pragma once
// The pages served from memory: path -> Brotli-compressed bytes and MIME type. Decompressed on every
// request; no decompressed copy is kept.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace kov::desktop {

struct Asset {
  std::string mime;                      // e.g. "text/html; charset=utf-8"
  std::span<const std::uint8_t> brotli;  // compressed bytes; must outlive the table's users
};

// Keys are paths with a leading slash: "/index.html".
using AssetTable = std::map<std::string, Asset, std::less<>>;

// Finds the asset for a request path ("/", "/index.html", "index.html"; query and fragment ignored).
const Asset* find_asset(const AssetTable& table, std::string_view request_path);

[[nodiscard]] std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

// A MIME type from a file name's extension (html, css, js, json, png, svg, ico, ...).
std::string mime_for_path(std::string_view path);

}  // namespace kov::desktop
