#pragma once
// The nine page files, embedded at build time as Brotli-compressed bytes keyed by the path a page
// asks for ("/index.html", "/wheel.css", ...). Nothing is kept decompressed: a file is unpacked each
// time a page requests it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kov::ui {

struct Asset {
  std::string_view path;                  // served path with its leading slash
  std::string_view mime;                  // Content-Type to answer with
  std::span<const unsigned char> brotli;  // the file's bytes, Brotli-compressed (RFC 7932)
};

// The table generated at build time from the files in ui/.
std::span<const Asset> embedded_assets();

// The entry for a served path, if the table has one.
std::optional<Asset> find_asset(std::span<const Asset> table, std::string_view path);

// The original bytes of an asset; the error text says why the data could not be unpacked.
[[nodiscard]] std::expected<std::string, std::string> decompress_asset(const Asset& asset);

}  // namespace kov::ui
