#pragma once
// One exchange with the console service (or an artifact host) over the cloud HTTP agent. Redirects
// are followed here rather than inside the HTTP client so that each hop is judged: only https
// targets, and the account's headers never go to another origin.

#include <cstdint>
#include <expected>
#include <string>

#include "kov/engines/http_agent.hpp"

namespace kov {

// Body limits: a console reply, and a downloaded artifact.
inline constexpr std::uint64_t kConsoleReplyLimit = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kArtifactLimit = 1024ull * 1024 * 1024;

// Why an exchange gave no reply to judge: no reply at all (address, connection, TLS, protocol, a
// refused redirect), or a reply whose body could not be read whole (the limit included).
struct ConsoleFailure {
  enum class Stage : std::uint8_t { Transport, Body };
  Stage stage = Stage::Transport;
  std::string text;  // the HTTP client's description
  friend bool operator==(const ConsoleFailure&, const ConsoleFailure&) = default;
};

using ConsoleOutcome = std::expected<HttpReply, ConsoleFailure>;

// Sends the request and waits for the head of the final reply, following at most ten redirects to
// https addresses. A hop to another origin drops Authorization, x-kov-user and Cookie; 301, 302
// and 303 turn a POST into a GET without body (303 any method), 307 and 308 resend it as it was.
// Errors carry the client's text.
std::expected<HttpBodyReader, std::string> open_console_request(const HttpAgent& agent, HttpRequest request,
                                                                std::uint64_t body_limit);

// Turns `request` into the request for a redirect's target, or gives the reason it is refused (a
// target that is not https). Used by open_console_request for every hop.
std::expected<void, std::string> redirect_hop(HttpRequest& request, long status, const std::string& target);

// The rest of the body, at most the limit given when opening; errors carry the client's text.
std::expected<std::string, std::string> read_whole_body(HttpBodyReader& reader);

// open_console_request and read_whole_body, telling the two kinds of failure apart.
ConsoleOutcome receive_console_reply(const HttpAgent& agent, HttpRequest request,
                                     std::uint64_t body_limit = kConsoleReplyLimit);

}  // namespace kov
