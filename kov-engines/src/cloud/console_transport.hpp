#pragma once
// One exchange with the console service (or an artifact host) over the cloud HTTP agent, opened
// and read in two steps (receive_console_reply does both). Redirects are followed here
// rather than inside the HTTP client so that each hop is judged: only https targets, and the
// account's headers never go to another origin.

#include <cstdint>
#include <expected>
#include <string>

#include "kov/engines/cloud_account.hpp"
#include "kov/engines/http_agent.hpp"

namespace kov::engines::cloud {

// A console reply is read up to 64 MiB.
inline constexpr std::uint64_t kConsoleReplyLimit = 64ull * 1024 * 1024;

// Why an exchange gave no reply to judge: no reply at all (address, connection, TLS, protocol, a
// refused redirect), a reply whose body could not be read whole (the limit included), a console
// that let a time limit pass, or the caller's cancel.
struct ConsoleFailure {
  enum class Stage : std::uint8_t { Transport, Body, Silent, Cancelled };
  Stage stage = Stage::Transport;
  std::string text;  // the HTTP client's description
  friend bool operator==(const ConsoleFailure&, const ConsoleFailure&) = default;
};

using ConsoleOutcome = std::expected<HttpReply, ConsoleFailure>;

// Whether a 307 or 308 may carry the request's body on to another origin. The sign-in's body is
// its secret (the code and the verifier): it goes nowhere but where it was sent.
enum class BodyAcrossOrigins : std::uint8_t { Resend, Refuse };

// Sends the request with exactly its own headers and reads the whole reply. Redirects are followed
// (at most ten, to https only) one hop at a time: a hop to another origin drops Authorization,
// x-kov-user and Cookie; 301, 302 and 303 turn a POST into a GET without body (303 any method).
// The request's limits bound the exchange, redirects included.
[[nodiscard]] ConsoleOutcome receive_console_reply(const HttpAgent& agent, HttpRequest request,
                                                   std::uint64_t body_limit = kConsoleReplyLimit,
                                                   BodyAcrossOrigins body_across = BodyAcrossOrigins::Resend);

// A downloaded artifact is read up to 1 GiB, 64 KiB at a time.
inline constexpr std::uint64_t kArtifactLimit = 1024ull * 1024 * 1024;
inline constexpr std::size_t kArtifactPiece = 64 * 1024;

// Sends the request and waits for the head of the final reply, following at most ten redirects to
// https addresses. A hop to another origin drops Authorization, x-kov-user and Cookie; 301, 302
// and 303 turn a POST into a GET without body (303 any method), 307 and 308 resend it as it was
// (to another origin only when `body_across` allows). The request's `total` covers every hop.
[[nodiscard]] std::expected<HttpBodyReader, HttpError> open_console_request(
    const HttpAgent& agent, HttpRequest request, std::uint64_t body_limit,
    BodyAcrossOrigins body_across = BodyAcrossOrigins::Resend);

// Turns `request` into the request for a redirect's target, or gives the reason it is refused (a
// body that may not leave its origin, a target that is not https). Used by open_console_request
// for every hop.
[[nodiscard]] std::expected<void, HttpError> redirect_hop(HttpRequest& request, long status, const std::string& target,
                                                          BodyAcrossOrigins body_across = BodyAcrossOrigins::Resend);

// The console's own failure for an exchange that gave no reply to judge.
ConsoleFailure console_failure(ConsoleFailure::Stage stage, const HttpError& error);

// The rest of the body, at most the limit given when opening.
[[nodiscard]] std::expected<std::string, HttpError> read_whole_body(HttpBodyReader& reader);

}  // namespace kov::engines::cloud
