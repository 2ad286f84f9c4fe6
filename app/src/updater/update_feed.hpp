#pragma once
// The update feed: one JSON object on the download server naming the newest release and where its
// setup program is. Only the top-level "url" and "sha256" are ever installed; "appimage" is read and
// checked so that a broken feed is noticed, and nothing else.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/log_line.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/http_agent.hpp"

namespace kov::app {

struct Download {
  std::string url;
  std::string sha256;  // hexadecimal digest, compared ignoring letter case
  friend bool operator==(const Download&, const Download&) = default;
};

struct Latest {
  std::string version;
  std::optional<Download> appimage;   // validated, never installed
  std::optional<Download> installer;  // the record's own top-level "url" and "sha256"
  friend bool operator==(const Latest&, const Latest&) = default;
};

inline constexpr std::uint64_t kFeedBodyLimit = 10'485'760;  // 10 MiB

// The built-in address: HTTPS on the download server, "/convert/linux/latest.json".
std::string default_update_feed_url();

// KOV_UPDATE_FEED when it is set and valid UTF-8 (an empty value included), else the default.
std::string update_feed_url(const EnvLookup& getenv);

// Reads a feed body; the error is "json: " and the reader's message.
[[nodiscard]] std::expected<Latest, std::string> parse_update_feed(std::string_view text);

// GET (error statuses are errors) of at most 10 MiB within `limits`, then parse_update_feed; Failed
// with the HTTP client's or the JSON reader's text ("the download server did not answer" for a
// silent one).
[[nodiscard]] std::expected<Latest, engines::EngineError> fetch_update_feed(
    std::string_view address, const engines::HttpLimits& limits = engines::kReplyLimits);

}  // namespace kov::app
