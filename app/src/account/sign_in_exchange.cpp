#include "account/sign_in_exchange.hpp"

#include <fmt/format.h>

#include <string>

#include "account/query_param.hpp"
#include "kov/core/try.hpp"

namespace kov::app {

using namespace kov::engines;

[[nodiscard]] std::expected<cloud::Account, EngineError> exchange_sign_in_code(std::string_view address,
                                                                               std::string_view verifier) {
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
  const auto reply =
      KOV_TRY(cloud::parse_console_reply(cloud::receive_console_reply(cloud_http_agent(), std::move(request))));

  const auto no_token = std::unexpected(EngineError::failed("Kov sign-in returned no token"));
  if (!reply.is_object()) return no_token;
  const auto token = reply.find("token");
  const auto user = reply.find("user");
  if (token == reply.end() || user == reply.end() || !token->is_string() || !user->is_string()) return no_token;
  return cloud::Account{token->get<std::string>(), user->get<std::string>()};
}

}  // namespace kov::app
