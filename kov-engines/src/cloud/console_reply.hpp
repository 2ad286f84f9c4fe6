#pragma once
// Judging the console service's replies: the JSON of a success, or the EngineError that carries
// the text the user will read for every failure status, and for a job that failed on the service.

#include <nlohmann/json.hpp>

#include <string_view>

#include "cloud/console_transport.hpp"
#include "kov/engines/engine_error.hpp"

namespace kov {

// Console replies and request bodies: objects keep their keys in ascending byte order.
using Json = nlohmann::json;

// The value of a body, or JSON null when it is not JSON (empty, an HTML page, a byte-order mark in
// front, invalid UTF-8 in a string).
Json parse_json_or_null(std::string_view body);

// obj[key] when `obj` is an object that has the key; null otherwise.
const Json* json_member(const Json& obj, const char* key);
// The text at obj[key] when `obj` is an object holding text there; null otherwise.
const std::string* json_text(const Json& obj, const char* key);

// Compact JSON, keys in ascending order; text that is not UTF-8 is replaced rather than refused.
std::string compact_json(const Json& value);

// A 2xx reply's value (null: Failed "Kov sent an unexpected reply"); otherwise the failed job of a
// body with a `job_id`, or the error for the status and the body's `error`/`detail`.
std::expected<Json, EngineError> parse_console_reply(const ConsoleOutcome& outcome);

// Failed "Kov: {}" with the job's `error`.`message`, or its plain-text `error`, or "job failed",
// cut to 120 characters.
EngineError job_failure_error(const Json& job);

}  // namespace kov
