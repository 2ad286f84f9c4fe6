/*
 * Turns the outcome of a console exchange into JSON or into the error text the user reads, and
 * provides the small JSON lookups the rest of the console code uses. parse_console_reply first
 * sorts a failure by the stage the transport reached, then sorts a reply by HTTP status. A 2xx
 * reply must parse to non-null JSON. A non-2xx reply that holds a job_id is reported as a failed
 * job, and any other non-2xx reply goes to status_error. json_member and json_text return pointers
 * into the Json they are given, so those pointers are valid only while that value lives.
 */
#include "cloud/console_reply.hpp"

#include <fmt/format.h>

#include "kov/core/lossy_text.hpp"

namespace kov::engines::cloud {
namespace {

constexpr std::string_view kBusy = "Kov is busy, try again in a moment";
constexpr std::string_view kNoCapacity = "Kov has no free capacity right now";

// The message comes from error.message, or else from a top-level detail, and the code comes from
// error.code; either may end up empty. Status is decided first: 401, 403, 413 and 429 have fixed
// texts, so a 429 reads as busy even without a rate_limited code. Only other statuses look at the
// code. For example, a 500 with code no_capacity gives the capacity text, and a 500 with message
// "boom" gives "Kov error 500: boom".
EngineError status_error(long status, const Json& body) {
  const Json* error = json_member(body, "error");
  std::string message;
  if (const std::string* m = error != nullptr ? json_text(*error, "message") : nullptr) {
    message = *m;
  } else if (const std::string* d = json_text(body, "detail")) {
    message = *d;
  }
  const std::string* code_text = error != nullptr ? json_text(*error, "code") : nullptr;
  const std::string_view code = code_text != nullptr ? std::string_view(*code_text) : std::string_view();

  switch (status) {
    case 401: return EngineError::message("Kov sign-in expired: sign in again from the tray icon");
    case 403: return EngineError::message(fmt::format("This Kov account can't use speech ({})", message));
    case 413: return EngineError::message("File is too large for Kov");
    case 429:
      // A 429 whose message contains this phrase is reported as the daily minutes being used up
      // rather than as a passing rate limit.
      if (message.find("hạn mức") != std::string::npos) {
        return EngineError::message("Today's free Kov minutes are used up; they reset at midnight (Vietnam time)");
      }
      return EngineError::failed(std::string(kBusy));
    default: break;
  }
  if (code == "rate_limited") return EngineError::failed(std::string(kBusy));
  if (status == 503 || code == "no_capacity") return EngineError::failed(std::string(kNoCapacity));
  return EngineError::failed(fmt::format("Kov error {}: {}", status, core::first_chars(message, 100)));
}

}  // namespace

const Json* json_member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it != obj.end() ? &*it : nullptr;
}

const std::string* json_text(const Json& obj, const char* key) {
  const Json* value = json_member(obj, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

Json parse_json_or_null(std::string_view body) {
  // A leading byte-order mark is not skipped; it makes the whole body count as not JSON.
  if (body.starts_with("\xEF\xBB\xBF")) return nullptr;
  // This is the non-throwing parse: invalid input gives a discarded value instead of an exception.
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

// Indent -1 writes everything on one line, and the replace handler substitutes invalid UTF-8
// instead of throwing during the dump.
std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

[[nodiscard]] std::expected<Json, EngineError> parse_console_reply(const ConsoleOutcome& outcome) {
  if (!outcome) {
    switch (outcome.error().stage) {
      case ConsoleFailure::Stage::Transport:
        return std::unexpected(EngineError::failed("Kov unreachable: " + outcome.error().text));
      case ConsoleFailure::Stage::Cancelled: return std::unexpected(EngineError::cancelled());
      case ConsoleFailure::Stage::Body:
      case ConsoleFailure::Stage::Silent: break;
    }
    // Body and Silent failures pass on the HTTP client's text unchanged; only a Transport failure
    // gets the unreachable prefix.
    return std::unexpected(EngineError::failed(outcome.error().text));
  }
  Json value = parse_json_or_null(outcome->body);
  if (outcome->status >= 200 && outcome->status <= 299) {
    // JSON null counts as an unexpected reply whether the body was empty, not JSON, or a literal
    // null.
    if (value.is_null()) return std::unexpected(EngineError::failed("Kov sent an unexpected reply"));
    return value;
  }
  // A non-2xx reply that describes a job is reported by the job's own error rather than by its
  // status.
  if (value.is_object() && value.contains("job_id")) return std::unexpected(job_failure_error(value));
  return std::unexpected(status_error(outcome->status, value));
}

EngineError job_failure_error(const Json& job) {
  // The view may point into `job`, which outlives the format call that copies it.
  std::string_view text = "job failed";
  const Json* error = json_member(job, "error");
  if (const std::string* m = error != nullptr ? json_text(*error, "message") : nullptr) {
    text = *m;
  } else if (error != nullptr && error->is_string()) {
    text = error->get_ref<const std::string&>();
  }
  return EngineError::failed(fmt::format("Kov: {}", core::first_chars(text, 120)));
}

}  // namespace kov::engines::cloud
