#pragma once
// HTTP agents: blocking HTTP(S) clients with the system's certificate store. `http_agent` turns a
// reply with status 400 to 599 into an error; `cloud_http_agent` hands every reply back. Bodies are
// either read whole (`send`) or streamed through a reader (`open`), always under a byte limit.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kov/engines/engine_error.hpp"

namespace kov::engines {

// Why an exchange gave no usable reply. text() is what a log, a toast or a test reads.
struct HttpError {
  enum class Kind : std::uint8_t {
    Transport,  // no reply: address, connection, TLS, protocol, timeout (the client's text)
    Status,     // a reply with status 400 to 599, from an agent that fails on those
    BodyLimit,  // the body grew past the caller's limit
    Redirect,   // a redirect that was refused or one too many
  };

  Kind kind = Kind::Transport;
  std::string detail;       // Transport, Redirect: the reason
  std::uint64_t value = 0;  // Status: the status; BodyLimit: the limit

  static HttpError transport(std::string reason) { return {Kind::Transport, std::move(reason), 0}; }
  static HttpError status(long code) { return {Kind::Status, {}, static_cast<std::uint64_t>(code)}; }
  static HttpError body_limit(std::uint64_t limit) { return {Kind::BodyLimit, {}, limit}; }
  static HttpError redirect(std::string reason) { return {Kind::Redirect, std::move(reason), 0}; }

  // The reason, "http status: {}", or the body limit text.
  std::string text() const;

  friend bool operator==(const HttpError&, const HttpError&) = default;
};

// How an engine hands an HTTP failure upward: Failed with its text.
EngineError failed_from(const HttpError& error);
inline EngineError into_error(std::type_identity<EngineError>, const HttpError& error) { return failed_from(error); }

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order, after the client's own headers.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with POST always (possibly empty), with other methods when not empty.
  std::string body;
  // Off: a redirect comes back as the reply itself (see HttpBodyReader::redirect_url), for
  // callers that must decide per hop which headers may go along.
  bool follow_redirects = true;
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

  // Up to buffer.size() bytes of the body; 0 at its end. Fails with a transport error, or with
  // BodyLimit once the body grows past the limit.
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

  // Sends the request and waits for the reply's head. Fails with a transport error, or with
  // Status when error statuses are on and the reply has one.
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
