#pragma once
// JSON records on the download server (the tools manifest, the update feed): each is read whole with
// a parse-event callback, because the document alone keeps only the last of repeated keys, and each
// is fetched the same way.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kov/core/try.hpp"
#include "kov/engines/download_server.hpp"
#include "kov/engines/engine_error.hpp"
#include "kov/engines/http_agent.hpp"

namespace kov::engines {

// Parses text as exactly one JSON document, comments not allowed, showing every parse event to
// on_event (the parser's callback: returning false drops that value). The error is "json: " and
// the parser's message.
template <class OnEvent>
[[nodiscard]] std::expected<nlohmann::json, std::string> parse_json_record(std::string_view text, OnEvent&& on_event) {
  try {
    return nlohmann::json::parse(
        text.begin(), text.end(),
        [&on_event](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
          return on_event(depth, event, parsed);
        },
        /*allow_exceptions=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("json: ") + e.what());
  }
}

// GET of at most body_limit bytes (error statuses are errors) within `limits`, then parse(body) ->
// std::expected<T, std::string>; Failed with the HTTP client's or the parser's text ("the download
// server did not answer" for a silent one); Cancelled as soon as a given flag is set.
template <class Parse>
[[nodiscard]] auto fetch_json_record(std::string_view address, std::uint64_t body_limit, Parse&& parse,
                                     const HttpLimits& limits = kReplyLimits,
                                     const std::optional<CancelFlag>& cancel = std::nullopt)
    -> std::expected<typename std::invoke_result_t<Parse&, std::string_view>::value_type, EngineError> {
  HttpRequest request;
  request.url = std::string(address);
  request.limits = limits;
  request.peer = std::string(kDownloadServerName);
  request.cancel = cancel;
  const auto reply = KOV_TRY(http_agent().send(request, body_limit));
  auto record = parse(std::string_view(reply.body));
  if (!record) return std::unexpected(EngineError::failed(std::move(record.error())));
  return std::move(*record);
}

}  // namespace kov::engines
