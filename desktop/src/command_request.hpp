#pragma once
// Page command requests as they arrive over the app scheme: POST app://localhost/__kov_ipc/<name>
// with JSON arguments or a raw body. Kept free of WebKit so it can be tested on its own.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kov/desktop/types.hpp"

namespace kov::desktop {

inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kCommandPathPrefix = "/__kov_ipc/";

bool is_command_path(std::string_view path);

// Builds the call from the request; fails for a malformed name (bad escapes, NUL, slash, empty).
// `headers` must have lower-case names. A body is JSON when its content type is application/json.
[[nodiscard]] std::expected<CommandCall, std::string> make_command_call(std::string window, std::string_view path,
                                                                        std::map<std::string, std::string> headers,
                                                                        std::vector<std::uint8_t> body);

// Only pages of our own origin may call commands: the request's Origin (when sent) and the calling
// page's address must both be ours.
bool command_caller_allowed(std::optional<std::string_view> origin_header, std::string_view page_uri);

// The page's own addresses: app://localhost/ and below. Everything else is refused as a navigation.
bool is_app_uri(std::string_view uri);

// A JavaScript string literal for `text` (JSON string rules, plus the two line separators).
std::string js_string_literal(std::string_view text);

// The script that hands an event to the page's listeners; the payload travels as a string and is
// parsed by the page, so a malformed payload can never become code.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace kov::desktop
