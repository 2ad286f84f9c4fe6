#pragma once
// Reading the console service's replies (parse_console_reply is public): JSON that may be absent,
// members of a given type, and the error of a job that failed on the service.

#include <string_view>

#include "kov/engines/cloud_account.hpp"
#include "kov/engines/engine_error.hpp"

namespace kov::engines::cloud {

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
