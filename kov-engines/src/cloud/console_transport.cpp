/*
 * Carries one request to the console service, following redirects one hop at a time, and reads the
 * reply. open_console_request turns off the HTTP client's own redirects. When the head of a reply
 * is a redirect with a target, redirect_hop rewrites the request and the loop tries again;
 * request.limits.total is a budget shared by all hops. receive_console_reply opens the request,
 * reads the whole body, and maps HTTP errors to console stages. Silent and Cancelled errors keep
 * their own kind whichever stage they came from.
 */
#include "cloud/console_transport.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>

#include "cloud/url_origin.hpp"
#include "kov/core/try.hpp"

namespace kov::engines::cloud {
namespace {

constexpr int kMaxRedirects = 10;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // Bytes go through unsigned char so tolower gets a valid argument; views of different lengths
  // never compare equal.
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Headers that identify the account (or a session) and stay with the origin they were meant for.
bool is_credential(std::string_view name) {
  return equal_ignoring_case(name, "Authorization") || equal_ignoring_case(name, "x-kov-user") ||
         equal_ignoring_case(name, "Cookie");
}

// 307 and 308 keep the method and body; redirect_hop may turn 301, 302 and 303 into a GET.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

[[nodiscard]] std::expected<void, HttpError> redirect_hop(HttpRequest& request, long status, const std::string& target,
                                                          BodyAcrossOrigins body_across) {
  const auto from = parse_url_origin(request.url);
  const auto to = parse_url_origin(target);
  // An address that cannot be parsed on either side counts as another origin, so credentials are
  // dropped for it.
  const bool other_origin = !from || !to || !same_origin(*from, *to);
  // A 303 turns every method except HEAD into GET, while 301 and 302 turn only a POST into GET.
  // For example, a PUT with a body that gets a 302 stays a PUT and keeps its body.
  const bool becomes_get =
      status == 303 ? request.method != "HEAD" : (status == 301 || status == 302) && request.method == "POST";
  // A POST counts as carrying a body even when its body is empty.
  const bool carries_body = !becomes_get && (request.method == "POST" || !request.body.empty());
  // The body is checked before the scheme, so a refused body gives that reason even when the
  // target is also not https.
  if (other_origin && carries_body && body_across == BodyAcrossOrigins::Refuse)
    return std::unexpected(HttpError::redirect("redirect of the request's body to another address refused"));
  if (!to || to->scheme != "https")
    return std::unexpected(HttpError::redirect("redirect to a non-https address refused"));
  // The headers removed here are not restored, so they stay dropped on later hops even if a
  // redirect returns to the first origin.
  if (other_origin) std::erase_if(request.headers, [](const auto& h) { return is_credential(h.first); });
  if (becomes_get) {
    request.method = "GET";
    request.body.clear();
    // Content-Type described the body that was just removed, so it is removed too.
    std::erase_if(request.headers, [](const auto& h) { return equal_ignoring_case(h.first, "Content-Type"); });
  }
  request.url = target;
  return {};
}

[[nodiscard]] std::expected<HttpBodyReader, HttpError> open_console_request(const HttpAgent& agent, HttpRequest request,
                                                                            std::uint64_t body_limit,
                                                                            BodyAcrossOrigins body_across) {
  request.follow_redirects = false;
  const auto started = std::chrono::steady_clock::now();
  const auto total = request.limits.total;
  for (int hop = 0;; ++hop) {
    // A total of zero means no overall limit, and the request's limits pass on unchanged.
    if (total.count() > 0) {
      // Each hop gets what is left of the whole exchange's time.
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      if (spent >= total) return std::unexpected(HttpError::silent(request.peer));
      // For example, with a total of 30 s and 12 s spent on the first hop, the second hop gets 18
      // s; when nothing is left, the exchange ends as Silent.
      request.limits.total = total - spent;
    }
    auto reader = agent.open(request, body_limit);
    // An error, a status that is not a redirect, or a redirect without a target is returned as the
    // final result.
    if (!reader || !is_redirect(reader->status()) || reader->redirect_url().empty()) return reader;
    // `hop` counts the redirects already followed, so after ten have been followed the eleventh
    // redirect head is refused.
    if (hop == kMaxRedirects) return std::unexpected(HttpError::redirect("too many redirects"));
    KOV_TRY(redirect_hop(request, reader->status(), reader->redirect_url(), body_across));
  }
}

[[nodiscard]] std::expected<std::string, HttpError> read_whole_body(HttpBodyReader& reader) {
  std::string body;
  char buf[64 * 1024];
  for (;;) {
    const std::size_t n = KOV_TRY(reader.read(buf));
    // A zero-length read ends the body; the limit given at open bounds the total size.
    if (n == 0) return body;
    body.append(buf, n);
  }
}

ConsoleFailure console_failure(ConsoleFailure::Stage stage, const HttpError& error) {
  using Stage = ConsoleFailure::Stage;
  switch (error.kind) {
    case HttpError::Kind::Silent: return {Stage::Silent, error.text()};
    case HttpError::Kind::Cancelled: return {Stage::Cancelled, error.text()};
    default: return {stage, error.text()};
  }
}

[[nodiscard]] ConsoleOutcome receive_console_reply(const HttpAgent& agent, HttpRequest request,
                                                   std::uint64_t body_limit, BodyAcrossOrigins body_across) {
  auto reader = open_console_request(agent, std::move(request), body_limit, body_across);
  if (!reader) return std::unexpected(console_failure(ConsoleFailure::Stage::Transport, reader.error()));
  auto body = read_whole_body(*reader);
  if (!body) return std::unexpected(console_failure(ConsoleFailure::Stage::Body, body.error()));
  return HttpReply{reader->status(), std::move(*body)};
}

}  // namespace kov::engines::cloud
