#include "account/sign_in_exchange.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "account/query_param.hpp"
#include "kov/core/try.hpp"

namespace kov::app {

using namespace kov::engines;

namespace {

bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

[[nodiscard]] std::expected<cloud::Account, EngineError> exchange_sign_in_code(std::string_view address,
                                                                               std::string_view verifier,
                                                                               const HttpLimits& limits) {
  if (const auto error = query_param(address, "error")) {
    if (*error == "cancelled") return std::unexpected(EngineError::message("Sign-in cancelled"));
    return std::unexpected(EngineError::message(fmt::format("Google sign-in failed ({})", *error)));
  }
  const auto code = query_param(address, "code");
  if (!code) return std::unexpected(EngineError::message("Google sign-in returned no code"));

  HttpRequest request;
  request.method = "POST";
  request.url = cloud::console_base_url() + "/v1/kov/auth/token";
  request.headers = {{"User-Agent", "KovConvert"}, {"Content-Type", "application/json; charset=utf-8"}};
  request.body = cloud::compact_json(cloud::Json{{"code", *code}, {"code_verifier", std::string(verifier)}});
  request.limits = limits;
  request.peer = std::string(cloud::kConsoleName);
  // The body is the sign-in's secret: a redirect may not carry it to another address.
  const auto reply = KOV_TRY(cloud::parse_console_reply(cloud::receive_console_reply(
      cloud_http_agent(), std::move(request), cloud::kConsoleReplyLimit, cloud::BodyAcrossOrigins::Refuse)));

  const auto no_token = std::unexpected(EngineError::failed("Kov sign-in returned no token"));
  if (!reply.is_object()) return no_token;
  const auto token = reply.find("token");
  const auto user = reply.find("user");
  if (token == reply.end() || user == reply.end() || !token->is_string() || !user->is_string()) return no_token;
  cloud::Account account{token->get<std::string>(), user->get<std::string>()};
  // Both become header values of every later request: a line break in either is no usable account.
  if (has_control_character(account.token) || has_control_character(account.user)) return no_token;
  return account;
}

}  // namespace kov::app
