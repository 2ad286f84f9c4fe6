/*
 * Talks to the Kov console service over HTTP for one account. client_request builds each request
 * from the CloudClient: the base URL plus a path, bearer and user headers, the client's limits and
 * its cancel flag. send hands the request to the transport and parses the JSON reply, and GET,
 * JSON POST and multipart upload all go that way. download_artifact streams a reply into a sink
 * and attaches the account only for addresses the base URL covers. cancel_console_job sends a
 * short DELETE and drops the outcome. Each call that sends the account first refuses one holding
 * control characters.
 */
#include "cloud/console_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "cloud/cloud_text.hpp"
#include "cloud/console_transport.hpp"
#include "cloud/multipart_body.hpp"
#include "cloud/url_origin.hpp"
#include "kov/core/try.hpp"
#include "kov/engines/http_agent.hpp"
#include "kov/engines/whole_file.hpp"

namespace kov::engines::cloud {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using std::chrono::milliseconds;

// The cancel of a job is sent because the user pressed cancel: it may not hold the cancel up.
constexpr milliseconds kCancelRequestTime{1000};

// A key or user with a line break (or any control character) would end the header it goes into and
// begin another: such an account is never sent.
[[nodiscard]] std::expected<void, EngineError> usable_account(const Account& account) {
  if (has_control_character(account.token) || has_control_character(account.user))
    return std::unexpected(EngineError::failed("the Kov key or user holds control characters"));
  return {};
}

[[nodiscard]] std::expected<Headers, EngineError> account_headers(const CloudClient& client) {
  KOV_TRY(usable_account(client.account));
  return Headers{{"Authorization", "Bearer " + client.account.token},
                 {"x-kov-user", client.account.user},
                 {"User-Agent", kConsoleUserAgent}};
}

// A request of the client to base address + path: its account, its cancel flag, its limits (a
// transfer whose length is the other side's has no bound of the whole).
[[nodiscard]] std::expected<HttpRequest, EngineError> client_request(const CloudClient& client, std::string method,
                                                                     std::string_view path, bool bounded) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = client.base_url + std::string(path);
  request.headers = KOV_TRY(account_headers(client));
  request.limits = client.limits;
  // GET requests are bounded in total; both POST kinds pass false and lose the total bound.
  if (!bounded) request.limits.total = {};
  request.peer = std::string(kConsoleName);
  request.cancel = client.cancel;
  return request;
}

[[nodiscard]] std::expected<Json, EngineError> send(const CloudClient& client, HttpRequest request) {
  return parse_console_reply(receive_console_reply(client.agent, std::move(request)));
}

// A limit of zero or less means none, so the cap is used. With a 1000 ms cap, 0 gives 1000, 5000
// gives 1000 and 300 stays 300.
milliseconds at_most(milliseconds limit, milliseconds cap) { return limit.count() > 0 ? std::min(limit, cap) : cap; }

}  // namespace

std::string console_base_url() {
  std::string url = env_text("KOV_CONSOLE_URL").value_or(std::string(kDefaultConsoleUrl));
  while (url.ends_with('/')) url.pop_back();
  return url;
}

CloudClient make_cloud_client(Account account) {
  return CloudClient{std::move(account), console_base_url(), cloud_http_agent()};
}

[[nodiscard]] std::expected<Json, EngineError> console_get(const CloudClient& client, std::string_view path) {
  return send(client, KOV_TRY(client_request(client, "GET", path, true)));
}

[[nodiscard]] std::expected<Json, EngineError> console_post_json(const CloudClient& client, std::string_view path,
                                                                 const Json& value) {
  HttpRequest request = KOV_TRY(client_request(client, "POST", path, false));
  request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  request.body = compact_json(value);
  return send(client, std::move(request));
}

[[nodiscard]] std::expected<Json, EngineError> post_multipart(const CloudClient& client, std::string_view path,
                                                              const std::filesystem::path& file,
                                                              const MultipartFields& fields) {
  const std::string boundary = KOV_TRY(multipart_boundary());
  auto bytes = read_whole_file(file);
  // A read failure is reported through unreadable_error for the path, not as the system error.
  if (!bytes) return std::unexpected(unreadable_error(file));
  HttpRequest request = KOV_TRY(client_request(client, "POST", path, false));
  request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  request.body = multipart_body(boundary, fields, multipart_file_name(file), *bytes);
  // The file's bytes are released once the body holds a copy, so they are not kept twice while the
  // request is sent.
  bytes->clear();
  bytes->shrink_to_fit();
  return send(client, std::move(request));
}

[[nodiscard]] std::expected<void, EngineError> download_artifact(const CloudClient& client, std::string_view url,
                                                                 const ByteSink& sink) {
  const auto base = parse_url_origin(client.base_url);
  HttpRequest request;
  request.limits = client.limits;
  request.limits.total = {};
  request.peer = std::string(kConsoleName);
  request.cancel = client.cancel;
  bool with_account = false;
  // "http" also matches "https". An absolute URL gets the account only when it lies under the
  // base; a relative one is joined to the base and must keep its origin. If either URL fails to
  // parse, the account is never attached.
  if (url.starts_with("http")) {
    request.url = std::string(url);
    const auto target = parse_url_origin(request.url);
    with_account = base && target && lies_under(*target, *base);
  } else {
    request.url = client.base_url + std::string(url);
    const auto target = parse_url_origin(request.url);
    with_account = base && target && same_origin(*target, *base);
  }
  request.headers = {{"User-Agent", kConsoleUserAgent}};
  if (with_account) {
    KOV_TRY(usable_account(client.account));
    request.headers.emplace_back("Authorization", "Bearer " + client.account.token);
    request.headers.emplace_back("x-kov-user", client.account.user);
  }

  auto reader = KOV_TRY(open_console_request(client.agent, std::move(request), kArtifactLimit));
  // A status outside 200 to 299 fails before any bytes reach the sink.
  if (reader.status() < 200 || reader.status() > 299) {
    return std::unexpected(EngineError::failed(fmt::format("Kov download failed ({})", reader.status())));
  }
  // Piece by piece into the caller's file: an artifact is never held whole in memory.
  std::vector<char> buffer(kArtifactPiece);
  for (;;) {
    const std::size_t n = KOV_TRY(reader.read(buffer));
    // A read of zero bytes ends the download; a sink error stops it at once.
    if (n == 0) return {};
    KOV_TRY(sink(std::string_view(buffer.data(), n)));
  }
}

std::string job_path(std::string_view job_id) {
  std::string segment;
  if (job_id == "." || job_id == "..") {
    // Dot segments would be resolved away by the client: spell the dots out.
    for (std::size_t i = 0; i < job_id.size(); ++i) segment += "%2E";
  } else {
    for (const char ch : job_id) {
      const auto c = static_cast<unsigned char>(ch);
      // Other bytes are percent-encoded in upper-case hex: "a b/c" becomes "a%20b%2Fc". Dots
      // inside longer ids such as "a.b" stay as they are.
      const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                              c == '.' || c == '_' || c == '~';
      segment += unreserved ? std::string(1, ch) : fmt::format("%{:02X}", c);
    }
  }
  return "/v1/kov/jobs/" + segment;
}

void cancel_console_job(const CloudClient& client, std::string_view job_id) {
  // An account that cannot go into a header means no cancel is sent, silently.
  if (!usable_account(client.account)) return;
  HttpRequest request;
  request.method = "DELETE";
  request.url = client.base_url + job_path(job_id);
  // Only the bearer token is sent here, with no user or User-Agent header.
  request.headers = {{"Authorization", "Bearer " + client.account.token}};
  // Not under the batch's flag, which is what sent it; briefly, since nobody waits for its answer.
  request.limits =
      HttpLimits{at_most(client.limits.connect, kCancelRequestTime), at_most(client.limits.stall, kCancelRequestTime),
                 at_most(client.limits.total, kCancelRequestTime)};
  request.peer = std::string(kConsoleName);
  (void)receive_console_reply(client.agent, std::move(request));
}

}  // namespace kov::engines::cloud
