#include <string>

#include "cloud/console_client.hpp"
#include "cloud/console_reply.hpp"
#include "cloud/console_transport.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/cloud_account.hpp"
#include "kov/engines/http_agent.hpp"

namespace kov::engines::cloud {

[[nodiscard]] std::expected<Account, EngineError> exchange_sign_in_code(std::string_view code,
                                                                        std::string_view verifier,
                                                                        const HttpLimits& limits) {
  HttpRequest request;
  request.method = "POST";
  request.url = console_base_url() + "/v1/kov/auth/token";
  request.headers = {{"User-Agent", kConsoleUserAgent}, {"Content-Type", "application/json; charset=utf-8"}};
  request.body = compact_json(Json{{"code", std::string(code)}, {"code_verifier", std::string(verifier)}});
  request.limits = limits;
  request.peer = std::string(kConsoleName);
  // The body is the sign-in's secret: a redirect may not carry it to another address.
  const auto reply = KOV_TRY(parse_console_reply(
      receive_console_reply(cloud_http_agent(), std::move(request), kConsoleReplyLimit, BodyAcrossOrigins::Refuse)));

  const auto no_token = std::unexpected(EngineError::failed("Kov sign-in returned no token"));
  if (!reply.is_object()) return no_token;
  const auto token = reply.find("token");
  const auto user = reply.find("user");
  if (token == reply.end() || user == reply.end() || !token->is_string() || !user->is_string()) return no_token;
  Account account{token->get<std::string>(), user->get<std::string>()};
  // Both become header values of every later request: a line break in either is no usable account.
  if (has_control_character(account.token) || has_control_character(account.user)) return no_token;
  return account;
}

}  // namespace kov::engines::cloud
