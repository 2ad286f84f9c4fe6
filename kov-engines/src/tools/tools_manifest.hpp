#pragma once
// The tools manifest: a JSON object on the download server mapping a tool id to the address and
// SHA-256 digest of the zip archive that holds the tool. An entry is an object with string members
// `url` and `sha256` (others are skipped), or an array of exactly those two strings.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::engines {

struct ToolsEntry {
  std::string url;
  std::string sha256;
  friend bool operator==(const ToolsEntry&, const ToolsEntry&) = default;
};

// Tool ids compare byte for byte; when an id occurs twice the later member wins.
using ToolsManifest = std::map<std::string, ToolsEntry, std::less<>>;

inline constexpr std::uint64_t kManifestBodyLimit = 10'485'760;  // 10 MiB

// The built-in address: HTTPS on the download server, "/convert/tools/linux/manifest.json".
std::string default_tools_manifest_url();

// KOV_TOOLS_MANIFEST when it is set and valid UTF-8 (an empty value included), else the default.
std::string tools_manifest_url();

// Parses a manifest; the error text is "json: " and the reader's message.
[[nodiscard]] std::expected<ToolsManifest, std::string> parse_tools_manifest(std::string_view text);

// GET (error statuses are errors) of at most 10 MiB, then parse; Failed with the client's or
// the JSON reader's text; Cancelled as soon as a given flag is set.
[[nodiscard]] std::expected<ToolsManifest, EngineError> fetch_tools_manifest(
    std::string_view manifest_url, const std::optional<CancelFlag>& cancel = std::nullopt);

}  // namespace kov::engines
