#pragma once
// The console service's JSON: request bodies as every request writes them, judging a reply, JSON
// that may be absent, members of a given type, the error of a job that failed on the service, and
// the usage line.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "cloud/console_transport.hpp"
#include "kov/engines/cloud_account.hpp"
#include "kov/engines/engine_error.hpp"

namespace kov::engines::cloud {

// Console replies and request bodies: objects keep their keys in ascending byte order.
using Json = nlohmann::json;

// A 2xx reply's JSON value (null, empty or not JSON: Failed "Kov sent an unexpected reply");
// otherwise the error the user reads: "Kov unreachable: {}", the sign-in, account, size, minutes,
// busy and capacity texts by status and code, "Kov: {}" for a failed job, "Kov error {}: {}".
[[nodiscard]] std::expected<Json, EngineError> parse_console_reply(const ConsoleOutcome& outcome);

// Compact JSON, keys in ascending order, as every request body is written; text that is not UTF-8
// is replaced rather than refused.
std::string compact_json(const Json& value);

// "No daily limit", or "Today: Speak {used} of {limit} min · Text {used} of {limit} min" with 800
// characters of Speak and 60 seconds of Transcribe to the minute (used rounded up, limits down).
std::string quota_summary(const Json& reply);

// The value of a body, or JSON null when it is not JSON (empty, an HTML page, a byte-order mark in
// front, invalid UTF-8 in a string).
Json parse_json_or_null(std::string_view body);

// obj[key] when `obj` is an object that has the key; null otherwise.
const Json* json_member(const Json& obj, const char* key);
// The text at obj[key] when `obj` is an object holding text there; null otherwise.
const std::string* json_text(const Json& obj, const char* key);

// Failed "Kov: {}" with the job's `error`.`message`, or its plain-text `error`, or "job failed",
// cut to 120 characters.
EngineError job_failure_error(const Json& job);

}  // namespace kov::engines::cloud
