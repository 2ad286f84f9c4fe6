#pragma once
// One exchange with the console service (or an artifact host) over the cloud HTTP agent, opened
// and read in two steps (receive_console_reply, public, does both). Redirects are followed here
// rather than inside the HTTP client so that each hop is judged: only https targets, and the
// account's headers never go to another origin.

#include <cstdint>
#include <expected>
#include <string>

#include "kov/engines/cloud_account.hpp"
#include "kov/engines/http_agent.hpp"

namespace kov::engines::cloud {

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
