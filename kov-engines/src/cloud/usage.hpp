#pragma once
// The day's usage of the signed-in account, as the tray menu's usage line.

#include <expected>
#include <string>

#include "cloud/console_client.hpp"

namespace kov {

// GET "/v1/kov/me" turned into the usage line; the request's failure as it is.
std::expected<std::string, EngineError> fetch_me(const CloudClient& client);

// "No daily limit", or "Today: Speak {used} of {limit} min · Text {used} of {limit} min" with
// 800 characters of Speak and 60 seconds of Transcribe to the minute (used rounded up, limits down).
std::string quota_summary(const Json& reply);

}  // namespace kov
