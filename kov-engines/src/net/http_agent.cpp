#include "kov/engines/http_agent.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include "kov/core/try.hpp"

namespace kov::engines {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes kept waiting for the reader before the transfer is paused; bounds memory per transfer.
constexpr std::size_t kHighWater = 256 * 1024;
// The longest wait for the socket between two looks at the cancel flag and the time limits.
constexpr std::chrono::milliseconds kPumpSlice{50};
constexpr long kMaxRedirects = 10;

// "name: value", or "name;" for an empty value: curl drops a header written "name: " with nothing
// after it, and sends the ";" form as the empty header.
std::string header_line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

void init_curl_once() {
  // curl_global_init is not thread-safe; run it once before the first handle.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpBodyReader::State {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string request_body;  // must outlive the transfer: curl reads it in place
  char errbuf[CURL_ERROR_SIZE] = {};

  std::string pending;
  std::size_t pending_off = 0;
  bool paused = false;
  bool saw_body = false;
  bool done = false;
  CURLcode result = CURLE_OK;

  std::uint64_t limit = 0;
  std::uint64_t delivered = 0;
  long status = 0;
  std::string redirect_url;

  // The time rules and the cancel flag, looked at between two waits for the socket.
  HttpLimits limits;
  std::string peer;
  std::optional<CancelFlag> cancel;
  Clock::time_point started = Clock::now();
  Clock::time_point last_activity = started;
  bool connected = false;
  curl_off_t bytes_seen = 0;       // head and body received, body sent
  std::uint64_t received = 0;      // head and body bytes taken from the connection
  std::optional<HttpError> ended;  // set when a limit or the cancel flag ended the exchange

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ~State() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (headers != nullptr) curl_slist_free_all(headers);
  }

  std::size_t available() const { return pending.size() - pending_off; }

  std::string error_text() const {
    if (errbuf[0] != '\0') return errbuf;
    return curl_easy_strerror(result);
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<State*>(user);
    const std::size_t n = size * count;
    self->saw_body = true;
    if (self->available() >= kHighWater) {
      // curl keeps this piece and hands it over again once the transfer is resumed.
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (self->pending_off == self->pending.size()) {
      self->pending.clear();
      self->pending_off = 0;
    }
    self->pending.append(data, n);
    self->received += n;
    return n;
  }

  static std::size_t on_header(char* /*data*/, std::size_t size, std::size_t count, void* user) {
    static_cast<State*>(user)->received += size * count;
    return size * count;
  }

  // Ends the exchange when the cancel flag is set or a time limit has passed. The stall clock runs
  // from the connection (the connect limit covers the time before) and from every byte moved.
  void check_limits() {
    if (cancel && cancel->is_set()) {
      end_with(HttpError::cancelled());
      return;
    }
    const auto now = Clock::now();
    if (!connected) {
      curl_off_t pretransfer = 0;
      if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0) {
        connected = true;
        last_activity = now;
      }
    }
    curl_off_t sent = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
    const curl_off_t moved = sent + static_cast<curl_off_t>(received);
    if (moved != bytes_seen) {
      bytes_seen = moved;
      last_activity = now;
    }
    const bool over_total = limits.total.count() > 0 && now - started >= limits.total;
    const bool stalled = connected && now - last_activity >= limits.stall;
    if (over_total || stalled) end_with(HttpError::silent(peer));
  }

  void end_with(HttpError error) {
    ended = std::move(error);
    done = true;
  }

  // Time the caller spends between two reads is its own, not the server's.
  void restart_stall_clock() { last_activity = Clock::now(); }

  // How long the next wait for the socket may be.
  int wait_ms() const {
    auto slice = kPumpSlice;
    if (limits.total.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.total - (Clock::now() - started));
      slice = std::clamp(left, std::chrono::milliseconds(1), slice);
    }
    return static_cast<int>(slice.count());
  }

  // One round of the transfer: do what can be done now, else wait briefly for the socket.
  void pump() {
    check_limits();
    if (done) return;
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      done = true;
      result = CURLE_FAILED_INIT;
      std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      return;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        done = true;
        result = msg->data.result;
      }
    }
    if (!done && available() == 0) curl_multi_poll(multi, nullptr, 0, wait_ms(), nullptr);
  }

  // The failure that ended the transfer before its head or body was complete.
  HttpError failure() const {
    if (ended) return *ended;
    return HttpError::transport(error_text());
  }

  void resume() {
    if (paused) {
      paused = false;
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
  }
};

HttpBodyReader::HttpBodyReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpBodyReader::HttpBodyReader(HttpBodyReader&&) noexcept = default;
HttpBodyReader& HttpBodyReader::operator=(HttpBodyReader&&) noexcept = default;
HttpBodyReader::~HttpBodyReader() = default;

long HttpBodyReader::status() const { return state_->status; }
const std::string& HttpBodyReader::redirect_url() const { return state_->redirect_url; }

[[nodiscard]] std::expected<std::size_t, HttpError> HttpBodyReader::read(std::span<char> buffer) {
  State& st = *state_;
  st.restart_stall_clock();
  while (st.available() == 0 && !st.done) {
    st.resume();
    if (st.available() > 0) break;
    st.pump();
  }
  if (st.available() > 0) {
    const std::size_t n = std::min(buffer.size(), st.available());
    if (st.delivered + n > st.limit) return std::unexpected(HttpError::body_limit(st.limit));
    std::memcpy(buffer.data(), st.pending.data() + st.pending_off, n);
    st.pending_off += n;
    st.delivered += n;
    return n;
  }
  if (st.ended || st.result != CURLE_OK) return std::unexpected(st.failure());
  return 0;
}

[[nodiscard]] std::expected<HttpBodyReader, HttpError> HttpAgent::open(const HttpRequest& request,
                                                                       std::uint64_t body_limit) const {
  init_curl_once();
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_control_character(name) || has_control_character(value))
      return std::unexpected(HttpError::transport("a request header holds control characters"));
  }
  auto st = std::make_unique<HttpBodyReader::State>();
  st->limit = body_limit;
  st->limits = request.limits;
  st->peer = request.peer;
  st->cancel = request.cancel;
  st->multi = curl_multi_init();
  st->easy = curl_easy_init();
  if (st->multi == nullptr || st->easy == nullptr)
    return std::unexpected(HttpError::transport("failed to start the HTTP client"));

  CURL* e = st->easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, st->errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Plain http stays allowed for a manifest or feed address set by the user; other schemes
  // (file:, ftp:...) never. Redirects may only lead to https.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.limits.connect.count()));
  // Certificates are checked against the system store that Debian's libcurl is built with.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpBodyReader::State::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, st.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpBodyReader::State::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, st.get());

  const bool is_post = request.method == "POST";
  const bool has_body = is_post || (request.method != "GET" && !request.body.empty());
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headers) lines.push_back(header_line(name, value));
  // curl would ask a server for "100 Continue" before a large body and wait for it; some servers
  // never answer it and some proxies refuse it.
  if (has_body) lines.emplace_back("Expect:");
  for (const auto& line : lines) {
    curl_slist* next = curl_slist_append(st->headers, line.c_str());
    if (next == nullptr) return std::unexpected(HttpError::transport("out of memory"));
    st->headers = next;
  }
  if (st->headers != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, st->headers);

  if (has_body) {
    st->request_body = request.body;
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, st->request_body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(st->request_body.size()));
  }
  if (!is_post && request.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  if (curl_multi_add_handle(st->multi, e) != CURLM_OK)
    return std::unexpected(HttpError::transport("failed to start the HTTP client"));

  // The head is complete once the first body bytes arrive or the transfer ends.
  while (!st->saw_body && !st->done) st->pump();
  if (st->ended || (st->done && st->result != CURLE_OK && !st->saw_body)) return std::unexpected(st->failure());

  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  st->status = status;
  if (!request.follow_redirects) {
    char* target = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr)
      st->redirect_url = target;
  }
  if (error_statuses() && status >= 400 && status <= 599) return std::unexpected(HttpError::status(status));
  return HttpBodyReader(std::move(st));
}

[[nodiscard]] std::expected<HttpReply, HttpError> HttpAgent::send(const HttpRequest& request,
                                                                  std::uint64_t body_limit) const {
  auto reader = KOV_TRY(open(request, body_limit));
  HttpReply reply;
  reply.status = reader.status();
  char buf[64 * 1024];
  for (;;) {
    auto n = KOV_TRY(reader.read(buf));
    if (n == 0) break;
    reply.body.append(buf, n);
  }
  return reply;
}

HttpAgent http_agent() { return HttpAgent(ErrorStatuses::Fail); }
HttpAgent cloud_http_agent() { return HttpAgent(ErrorStatuses::HandBack); }

std::string HttpError::text() const {
  switch (kind) {
    case Kind::Status: return fmt::format("http status: {}", value);
    case Kind::BodyLimit: return body_limit_text(value);
    case Kind::Silent: return detail + " did not answer";
    case Kind::Cancelled: return "Cancelled";
    case Kind::Transport:
    case Kind::Redirect: break;
  }
  return detail;
}

bool has_control_character(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

EngineError failed_from(const HttpError& error) {
  if (error.kind == HttpError::Kind::Cancelled) return EngineError::cancelled();
  return EngineError::failed(error.text());
}

std::string body_limit_text(std::uint64_t limit) {
  return fmt::format("the response body is larger than request limit: {}", limit);
}

}  // namespace kov::engines
