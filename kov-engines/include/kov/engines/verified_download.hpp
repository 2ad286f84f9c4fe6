#pragma once
// A download that reaches its destination only whole and only when its SHA-256 digest is the
// expected one: the body streams into "<dest with extension .part>", hashed on the way, and is
// renamed over dest on a match. Every other end removes the partial file and leaves dest alone.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"
#include "kov/engines/http_agent.hpp"

namespace kov::engines {

inline constexpr std::uint64_t kDownloadBodyLimit = 1'073'741'824;  // 1 GiB

// Each byte as two lower-case hex digits, in order.
std::string hex_lower(std::span<const unsigned char> bytes);

// Equal once A-Z are folded to a-z (no other byte is folded); texts of different length differ.
bool ascii_case_insensitive_equal(std::string_view a, std::string_view b);

// dest with its last extension replaced by "part" (".part" appended when it has none).
std::filesystem::path partial_download_path(const std::filesystem::path& dest);

// GET url (error statuses are errors), at most 1 GiB, within `limits`; a set cancel flag ends the
// transfer at once, also while it waits for the server. Errors: Failed with the HTTP client's or the
// system's text ("the download server did not answer" for a silent one), Failed "checksum
// mismatch", Cancelled.
[[nodiscard]] std::expected<void, EngineError> download_verified(std::string_view url, std::string_view sha256,
                                                                 const std::filesystem::path& dest,
                                                                 const CancelFlag& cancel,
                                                                 const HttpLimits& limits = kTransferLimits);

}  // namespace kov::engines
