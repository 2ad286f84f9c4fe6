#include "cloud/console_transport.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "cloud/url_origin.hpp"
#include "kov/core/try.hpp"

namespace kov::engines::cloud {
namespace {

constexpr int kMaxRedirects = 10;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Headers that identify the account (or a session) and stay with the origin they were meant for.
bool is_credential(std::string_view name) {
  return equal_ignoring_case(name, "Authorization") || equal_ignoring_case(name, "x-kov-user") ||
         equal_ignoring_case(name, "Cookie");
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

[[nodiscard]] std::expected<void, HttpError> redirect_hop(HttpRequest& request, long status,
                                                          const std::string& target) {
  const auto from = parse_url_origin(request.url);
  const auto to = parse_url_origin(target);
  if (!to || to->scheme != "https")
    return std::unexpected(HttpError::redirect("redirect to a non-https address refused"));
  if (!from || !same_origin(*from, *to))
    std::erase_if(request.headers, [](const auto& h) { return is_credential(h.first); });
  const bool becomes_get =
      status == 303 ? request.method != "HEAD" : (status == 301 || status == 302) && request.method == "POST";
  if (becomes_get) {
    request.method = "GET";
    request.body.clear();
    std::erase_if(request.headers, [](const auto& h) { return equal_ignoring_case(h.first, "Content-Type"); });
  }
  request.url = target;
  return {};
}

[[nodiscard]] std::expected<HttpBodyReader, HttpError> open_console_request(const HttpAgent& agent, HttpRequest request,
                                                                            std::uint64_t body_limit) {
  request.follow_redirects = false;
  for (int hop = 0;; ++hop) {
    auto reader = agent.open(request, body_limit);
    if (!reader || !is_redirect(reader->status()) || reader->redirect_url().empty()) return reader;
    if (hop == kMaxRedirects) return std::unexpected(HttpError::redirect("too many redirects"));
    KOV_TRY(redirect_hop(request, reader->status(), reader->redirect_url()));
  }
}

[[nodiscard]] std::expected<std::string, HttpError> read_whole_body(HttpBodyReader& reader) {
  std::string body;
  char buf[64 * 1024];
  for (;;) {
    const std::size_t n = KOV_TRY(reader.read(buf));
    if (n == 0) return body;
    body.append(buf, n);
  }
}

[[nodiscard]] ConsoleOutcome receive_console_reply(const HttpAgent& agent, HttpRequest request,
                                                   std::uint64_t body_limit) {
  auto reader = open_console_request(agent, std::move(request), body_limit);
  if (!reader) return std::unexpected(ConsoleFailure{ConsoleFailure::Stage::Transport, reader.error().text()});
  auto body = read_whole_body(*reader);
  if (!body) return std::unexpected(ConsoleFailure{ConsoleFailure::Stage::Body, body.error().text()});
  return HttpReply{reader->status(), std::move(*body)};
}

}  // namespace kov::engines::cloud
