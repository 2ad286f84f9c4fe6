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
#include <utility>
#include <vector>

namespace kov::engines {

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

  // Up to buffer.size() bytes of the body; 0 at its end. Fails with the client's text on a
  // transport error, or with the limit text once the body grows past the limit.
  std::expected<std::size_t, std::string> read(std::span<char> buffer);

 private:
  std::unique_ptr<State> state_;
};

// What an agent does with a reply whose status is 400 to 599.
enum class ErrorStatuses : std::uint8_t { Fail, HandBack };

class HttpAgent {
 public:
  explicit HttpAgent(ErrorStatuses error_statuses) : error_statuses_(error_statuses) {}

  bool error_statuses() const { return error_statuses_ == ErrorStatuses::Fail; }

  // Sends the request and waits for the reply's head. Errors carry the client's text, or
  // "http status: {}" when error statuses are on and the reply has one.
  std::expected<HttpBodyReader, std::string> open(const HttpRequest& request, std::uint64_t body_limit) const;

  // open() and then the whole body, at most body_limit bytes.
  std::expected<HttpReply, std::string> send(const HttpRequest& request, std::uint64_t body_limit) const;

 private:
  ErrorStatuses error_statuses_;
};

HttpAgent http_agent();
HttpAgent cloud_http_agent();

// The text of a body that grows past its limit.
std::string body_limit_text(std::uint64_t limit);

}  // namespace kov::engines
