#pragma once
// HTTP agents: blocking HTTP(S) clients with the system's certificate store. `http_agent` turns a
// reply with status 400 to 599 into an error; `cloud_http_agent` hands every reply back. Bodies are
// either read whole (`send`) or streamed through a reader (`open`), always under a byte limit, and
// every exchange under time limits: a silent server ends it, and so does the caller's cancel flag.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kov/engines/engine_error.hpp"
#include "kov/engines/engine_types.hpp"

namespace kov::engines {

// Why an exchange gave no usable reply. text() is what a log, a toast or a test reads.
struct HttpError {
  enum class Kind : std::uint8_t {
    Transport,  // no reply: address, connection, TLS, protocol, timeout (the client's text)
    Status,     // a reply with status 400 to 599, from an agent that fails on those
    BodyLimit,  // the body grew past the caller's limit
    Redirect,   // a redirect that was refused or one too many
    Silent,     // the server let a time limit pass (the stall rule or the whole exchange's bound)
    Cancelled,  // the caller's cancel flag was set
  };

  Kind kind = Kind::Transport;
  std::string detail;       // Transport, Redirect: the reason; Silent: who did not answer
  std::uint64_t value = 0;  // Status: the status; BodyLimit: the limit

  static HttpError transport(std::string reason) { return {Kind::Transport, std::move(reason), 0}; }
  static HttpError status(long code) { return {Kind::Status, {}, static_cast<std::uint64_t>(code)}; }
  static HttpError body_limit(std::uint64_t limit) { return {Kind::BodyLimit, {}, limit}; }
  static HttpError redirect(std::string reason) { return {Kind::Redirect, std::move(reason), 0}; }
  static HttpError silent(std::string peer) { return {Kind::Silent, std::move(peer), 0}; }
  static HttpError cancelled() { return {Kind::Cancelled, {}, 0}; }

  // The reason, "http status: {}", the body limit text, "{peer} did not answer" or "Cancelled".
  std::string text() const;

  friend bool operator==(const HttpError&, const HttpError&) = default;
};

// How an engine hands an HTTP failure upward: Failed with its text; a cancelled exchange is Cancelled.
EngineError failed_from(const HttpError& error);
inline EngineError into_error(std::type_identity<EngineError>, const HttpError& error) { return failed_from(error); }

// Whether the text cannot go into a header as it stands: a control character (a line break above
// all) would end the header and begin another. The agent refuses a request with such a header.
[[nodiscard]] bool has_control_character(std::string_view text);

// The time rules of one exchange. The connection must be made within `connect`; after that, a
// stretch of `stall` without a byte going either way ends the exchange, and with `total` set the
// whole exchange (redirects, head and body) must be over within it. A server that drips slower than
// the stall rule is ended by it; one that drips faster is ended only by `total` (or by the body limit
// and the caller's cancel), which is why replies of a known small kind carry one.
struct HttpLimits {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds stall{30'000};
  std::chrono::milliseconds total{0};  // 0: no bound of its own
  friend bool operator==(const HttpLimits&, const HttpLimits&) = default;
};

// Replies that are small by nature (a feed, a manifest, a console reply to a GET or the sign-in):
// one minute at most.
inline constexpr HttpLimits kReplyLimits{std::chrono::seconds(15), std::chrono::seconds(30), std::chrono::seconds(60)};
// Transfers whose size is the server's (uploads, artifacts, tool archives): the stall rule only.
inline constexpr HttpLimits kTransferLimits{std::chrono::seconds(15), std::chrono::seconds(30), {}};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order, after the client's own headers.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with POST always (possibly empty), with other methods when not empty.
  std::string body;
  // Off: a redirect comes back as the reply itself (see HttpBodyReader::redirect_url), for
  // callers that must decide per hop which headers may go along. On: at most ten, to https only.
  bool follow_redirects = true;
  HttpLimits limits = kTransferLimits;
  // Who answers, named in the error of a silent exchange: "{peer} did not answer".
  std::string peer = "the server";
  // A set flag ends the exchange at once, whatever it is waiting for, with Cancelled.
  std::optional<CancelFlag> cancel;
};

struct HttpReply {
  long status = 0;
  std::string body;
};

// The body of one reply, read in pieces. Owns the transfer; dropping it closes the connection.
class HttpBodyReader {
 public:
  struct State;

  explicit HttpBodyReader(std::unique_ptr<State> state);
  HttpBodyReader(HttpBodyReader&&) noexcept;
  HttpBodyReader& operator=(HttpBodyReader&&) noexcept;
  ~HttpBodyReader();

  long status() const;
  // Where a redirect reply points (an absolute URL), when redirects were not followed; else empty.
  const std::string& redirect_url() const;

  // Up to buffer.size() bytes of the body; 0 at its end. Fails with a transport error, with
  // BodyLimit once the body grows past the limit, with Silent or Cancelled. Time spent between two
  // reads (the caller's own work) never counts against the stall rule.
  [[nodiscard]] std::expected<std::size_t, HttpError> read(std::span<char> buffer);

 private:
  std::unique_ptr<State> state_;
};

// What an agent does with a reply whose status is 400 to 599.
enum class ErrorStatuses : std::uint8_t { Fail, HandBack };

class HttpAgent {
 public:
  explicit HttpAgent(ErrorStatuses error_statuses) : error_statuses_(error_statuses) {}

  bool error_statuses() const { return error_statuses_ == ErrorStatuses::Fail; }

  // Sends the request and waits for the reply's head. Fails with a transport error, with Status
  // when error statuses are on and the reply has one, with Silent or Cancelled. Header names and
  // values holding control characters are refused before anything is sent; an empty value is sent
  // as an empty header; no "Expect: 100-continue" is ever sent.
  [[nodiscard]] std::expected<HttpBodyReader, HttpError> open(const HttpRequest& request,
                                                              std::uint64_t body_limit) const;

  // open() and then the whole body, at most body_limit bytes.
  [[nodiscard]] std::expected<HttpReply, HttpError> send(const HttpRequest& request, std::uint64_t body_limit) const;

 private:
  ErrorStatuses error_statuses_;
};

HttpAgent http_agent();
HttpAgent cloud_http_agent();

// The text of a body that grows past its limit.
std::string body_limit_text(std::uint64_t limit);

}  // namespace kov::engines
