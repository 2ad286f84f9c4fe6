/*
 * Runs a fake HTTP console for tests that answers sign-in, usage, job and file requests from
 * in-memory state. The listener's callback hands each socket to serve, which reads the head and
 * headers, can answer 100-continue, reads the body up to Content-Length and splits multipart
 * forms. It then either plays a scripted misbehaviour or builds a reply with answer and closes the
 * connection. answer records each request and checks, in order, scripted replies, stored files,
 * the PKCE sign-in endpoints, the bearer token and user header, and the job endpoints. Jobs finish
 * after a set number of polls, and finish puts their artifacts in this console's files or in
 * another console's store. The setters and all request handling share mu_; answer holds it for its
 * helpers.
 */
#include "fake_console.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace kov::test {

using nlohmann::json;

// One started job: state moves from "running" to "done" or "error" in finish, or to "cancelled" on
// DELETE, and artifacts map a file name to the path or URL reported once done.
struct FakeConsole::Job {
  std::string id;
  std::string kind;  // "stt", "translate-upload", "tts", "translate"
  std::string language;
  std::string source_name;
  std::size_t source_size = 0;
  std::string text;  // what was sent to be spoken
  // GET polls counted while the job is running, compared with polls_before_done_.
  int polls = 0;
  std::string state = "running";
  std::map<std::string, std::string> artifacts;
};

namespace {

// Lowercases ASCII through unsigned char so bytes above 127 are passed to tolower safely; used so
// header names match whatever case the client sent.
std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Drops the query; with no '?', find gives npos and the whole target is kept.
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// Only these three codes get a real phrase; 302, 400 or 422, for example, go out as "Status".
std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    default: return "Status";
  }
}

// The value of a `key="value"` parameter in a header value.
std::optional<std::string> quoted_param(std::string_view header, std::string_view key) {
  // A match counts only at the start or after a space or ';', so looking for name skips the tail
  // of filename="…" in `form-data; name="f"; filename="a.wav"` and finds name="f".
  const std::string needle = std::string(key) + "=\"";
  std::size_t at = 0;
  while ((at = header.find(needle, at)) != std::string_view::npos) {
    if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ';') {
      const std::size_t start = at + needle.size();
      const std::size_t end = header.find('"', start);
      // An unterminated quote ends the search with no value.
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(header.substr(start, end - start));
    }
    // Skips past an occurrence that did not stand at a parameter start.
    at += needle.size();
  }
  return std::nullopt;
}

// Fills fields and file_name/file_bytes from a multipart body. The boundary is the rest of the
// content-type after "boundary=", so it must be last and unquoted: "multipart/form-data;
// boundary=XYZ" gives the delimiter "--XYZ".
void take_multipart_apart(ConsoleRequest& r) {
  const auto type = r.headers.find("content-type");
  if (type == r.headers.end()) return;
  const auto at = type->second.find("boundary=");
  if (at == std::string::npos) return;
  const std::string delimiter = "--" + type->second.substr(at + 9);
  std::size_t pos = r.body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // "--" right after a delimiter closes the form.
    if (r.body.compare(pos, 2, "--") == 0) break;
    pos += 2;  // CR LF after the delimiter
    const std::size_t head_end = r.body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    const std::string head = r.body.substr(pos, head_end - pos);
    // A part ends where CRLF plus the delimiter begins; the CRLF is not part of the data.
    const std::size_t next = r.body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string::npos) break;
    std::string data = r.body.substr(head_end + 4, next - head_end - 4);
    const auto name = quoted_param(head, "name");
    // A part with a filename is the file, and a later file part replaces an earlier one; a part
    // with neither filename nor name is dropped.
    if (const auto file = quoted_param(head, "filename")) {
      r.file_name = *file;
      r.file_bytes = std::move(data);
    } else if (name) {
      r.fields.emplace_back(*name, std::move(data));
    }
    // Steps over the CRLF so pos lands on the next delimiter.
    pos = next + 2;
  }
}

// The decoded value of `name` in the target's query ("+" and "%XX" decoded), if it is there.
std::optional<std::string> query_value(const std::string& target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string::npos) return std::nullopt;
  std::string_view query = std::string_view(target).substr(question + 1);
  while (!query.empty()) {
    const std::string_view piece = query.substr(0, query.find('&'));
    // min stops the last piece, which has no '&' after it, from overrunning the view.
    query.remove_prefix(std::min(query.size(), piece.size() + 1));
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos || piece.substr(0, eq) != name) continue;
    std::string out;
    const std::string_view value = piece.substr(eq + 1);
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '+') {
        out += ' ';
      } else if (value[i] == '%' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
        out += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += value[i];
      }
    }
    return out;
  }
  return std::nullopt;
}

// Everything but unreserved characters percent-encoded, for values put into a redirect's query.
std::string query_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The S256 code challenge of a PKCE verifier: SHA-256, URL-safe Base64 without padding.
std::string s256_challenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  // 64 bytes hold the 44 characters plus the terminating NUL EVP_EncodeBlock writes; resize then
  // keeps only the length it returns.
  std::string out(64, '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest.data(), static_cast<int>(length))));
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::ranges::replace(out, '+', '-');
  std::ranges::replace(out, '/', '_');
  return out;
}

// Error replies share the shape {"error":{"code":…,"message":…}}.
std::string error_body(std::string code, std::string message) {
  return json{{"error", {{"code", std::move(code)}, {"message", std::move(message)}}}}.dump();
}

}  // namespace

FakeConsole::FakeConsole(int port) : listener_(port, [this](int fd) { serve(fd); }) {}

FakeConsole::~FakeConsole() = default;

// Always the loopback address with the listener's port, used for absolute artifact links.
std::string FakeConsole::base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

void FakeConsole::set_account(std::string token, std::string user) {
  std::lock_guard lock(mu_);
  token_ = std::move(token);
  user_ = std::move(user);
}
void FakeConsole::set_polls_before_done(int polls) {
  std::lock_guard lock(mu_);
  polls_before_done_ = polls;
}
// While a message is set, jobs finishing from then on end in "error"; nullopt lets them finish
// normally again.
void FakeConsole::fail_jobs(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  failure_ = std::move(message);
}
void FakeConsole::set_audio(std::string bytes) {
  std::lock_guard lock(mu_);
  audio_ = std::move(bytes);
}
void FakeConsole::set_transcript(std::string text) {
  std::lock_guard lock(mu_);
  transcript_ = std::move(text);
}
void FakeConsole::set_artifact_links(ArtifactLinks links) {
  std::lock_guard lock(mu_);
  links_ = links;
}
void FakeConsole::set_artifact_host(FakeConsole* host) {
  std::lock_guard lock(mu_);
  artifact_host_ = host;
}
// Entries are tried in the order added by path prefix; each use counts times down and the entry
// goes at zero, so times of zero or less never reaches zero and the entry stays.
void FakeConsole::script_reply(std::string path_prefix, int status, std::string body, int times) {
  std::lock_guard lock(mu_);
  scripted_.push_back({std::move(path_prefix), status, std::move(body), times, ""});
}
void FakeConsole::script_redirect(std::string path_prefix, int status, std::string location, int times) {
  std::lock_guard lock(mu_);
  scripted_.push_back({std::move(path_prefix), status, "", times, std::move(location)});
}
void FakeConsole::misbehave(std::string path_prefix, Misbehaviour how, int times,
                            std::chrono::milliseconds drip_every) {
  std::lock_guard lock(mu_);
  misbehaving_.push_back({std::move(path_prefix), how, times, drip_every});
}
// Running misbehaviours compare this round with the one they started in and stop once it changes.
void FakeConsole::end_misbehaviours() { ++misbehaviour_round_; }
// With this off serve never sends 100 Continue and just waits for the body.
void FakeConsole::ignore_expect_continue() {
  std::lock_guard lock(mu_);
  answer_continue_ = false;
}
void FakeConsole::set_sign_in_user(std::string user) {
  std::lock_guard lock(mu_);
  sign_in_user_ = std::move(user);
}
void FakeConsole::set_sign_in_error(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  sign_in_error_ = std::move(error);
}
void FakeConsole::set_usage(std::string body) {
  std::lock_guard lock(mu_);
  usage_ = std::move(body);
}

std::vector<ConsoleRequest> FakeConsole::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Method must match exactly; the prefix is tested against the path without its query.
int FakeConsole::count(std::string_view method, std::string_view path_prefix) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::ranges::count_if(requests_, [&](const ConsoleRequest& r) {
    return r.method == method && path_of(r.target).starts_with(path_prefix);
  }));
}

// Numbered by how many files are already held, artifacts included: the first is "/files/1/<name>".
// The caller prefixes its own base_url.
std::string FakeConsole::store_file(std::string name, std::string bytes) {
  std::lock_guard lock(mu_);
  const std::string path = "/files/" + std::to_string(files_.size() + 1) + "/" + name;
  files_[path] = std::move(bytes);
  return path;
}

void FakeConsole::serve(int fd) {
  auto start = read_request_head(fd);
  if (!start) return;
  ConsoleRequest request;
  request.head = std::move(start->head);
  request.method = std::move(start->method);
  request.target = std::move(start->target);
  std::string data = std::move(start->rest);
  // Header lines start after the request line; names are lowercased, leading spaces of values
  // dropped, and a repeated header keeps its last value.
  for (std::size_t line = request.head.find("\r\n") + 2; line < request.head.size();) {
    const std::size_t end = request.head.find("\r\n", line);
    const std::string text = request.head.substr(line, end - line);
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
      std::size_t v = colon + 1;
      while (v < text.size() && text[v] == ' ') ++v;
      request.headers[lower(text.substr(0, colon))] = text.substr(v);
    }
    line = end + 2;
  }
  std::size_t length = 0;
  if (const auto it = request.headers.find("content-length"); it != request.headers.end()) {
    length = std::stoul(it->second);
  }
  // The flag is copied under the lock so the lock is not held while writing to the socket.
  bool answer_continue = true;
  {
    std::lock_guard lock(mu_);
    answer_continue = answer_continue_;
  }
  // The interim reply must go out before reading the body, or a client waiting for it would not
  // send one.
  if (const auto it = request.headers.find("expect");
      answer_continue && it != request.headers.end() && lower(it->second) == "100-continue") {
    send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  }
  // Reads until Content-Length bytes arrive or receiving fails; bytes past the length are dropped.
  while (data.size() < length && receive_some(fd, data)) {
  }
  request.body = data.substr(0, length);
  take_multipart_apart(request);

  // The first misbehaviour whose prefix matches is used and counted down; the request is recorded
  // here because answer, which records the others, is skipped.
  std::optional<Misbehaving> bad;
  {
    std::lock_guard lock(mu_);
    const std::string path = path_of(request.target);
    for (auto it = misbehaving_.begin(); it != misbehaving_.end(); ++it) {
      if (path.starts_with(it->prefix)) {
        bad = *it;
        if (--it->times == 0) misbehaving_.erase(it);
        requests_.push_back(request);
        break;
      }
    }
  }
  if (bad) {
    const int round = misbehaviour_round_;
    // Runs outside the lock until done, the listener stops or end_misbehaviours starts a new
    // round.
    kov::test::misbehave(fd, bad->how, bad->drip_every,
                         [this, round] { return listener_.stopping() || misbehaviour_round_ != round; });
    return;
  }

  const Reply reply = answer(request);
  // Each reply closes the connection, so one request is served per socket.
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  if (!reply.location.empty()) out += "Location: " + reply.location + "\r\n";
  out += "Content-Type: " + reply.content_type + "\r\nContent-Length: " + std::to_string(reply.body.size()) +
         "\r\nConnection: close\r\n\r\n";
  if (send_all(fd, out)) send_all(fd, reply.body);
  finish_reply(fd);
}

// Scripted replies come first, so they override files, sign-in and auth alike. Files under
// /v1/kov/ need an authorization header of any value; other paths outside /v1/kov/ get an HTML
// 404.
FakeConsole::Reply FakeConsole::answer(const ConsoleRequest& request) {
  std::lock_guard lock(mu_);
  requests_.push_back(request);
  const std::string path = path_of(request.target);
  // wait is set only when the target ends exactly in "?wait=1".
  const bool wait = request.target.ends_with("?wait=1");

  for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
    if (path.starts_with(it->prefix)) {
      Reply r{it->status, it->body, "application/json", it->location};
      if (--it->times == 0) scripted_.erase(it);
      return r;
    }
  }
  if (const auto file = files_.find(path); file != files_.end()) {
    if (path.starts_with("/v1/kov/") && request.headers.contains("authorization") == false) {
      return {401, error_body("unauthorized", "sign in")};
    }
    return {200, file->second, "application/octet-stream"};
  }
  if (!path.starts_with("/v1/kov/")) return {404, "<html>no such page</html>", "text/html"};
  // The sign-in is what gets an account: no credentials are asked for.
  if (request.method == "GET" && path == "/v1/kov/auth/google/start") return start_sign_in(request);
  if (request.method == "POST" && path == "/v1/kov/auth/token") return exchange_code(request);

  const auto auth = request.headers.find("authorization");
  // DELETE needs only the bearer token; every other call also needs x-kov-user equal to user_.
  // With token_ "t" the header must read "Bearer t".
  const bool job_delete = request.method == "DELETE";
  const auto user = request.headers.find("x-kov-user");
  if (auth == request.headers.end() || auth->second != "Bearer " + token_ ||
      (!job_delete && (user == request.headers.end() || user->second != user_))) {
    return {401, error_body("unauthorized", "sign in again")};
  }

  if (request.method == "GET" && path == "/v1/kov/me") {
    // A body set with set_usage is returned verbatim instead of the built-in quota.
    if (!usage_.empty()) return {200, usage_};
    return {200, json{{"quota",
                       {{"limits", {{"tts_chars", 12000}, {"stt_seconds", 1800}}},
                        {"used", {{"tts_chars", 1000}, {"stt_seconds", 90}}},
                        {"unlimited", false}}},
                      {"user", user_}}
                     .dump()};
  }
  if (request.method == "POST" && path == "/v1/kov/stt") return start_job(request, "stt", "", wait);
  if (request.method == "POST" && path == "/v1/kov/media/translate-upload") {
    std::string target;
    // The last "targets" form field wins, and waiting is never honoured here.
    for (const auto& [name, value] : request.fields) {
      if (name == "targets") target = value;
    }
    return start_job(request, "translate-upload", target, false);
  }
  if (request.method == "POST" && (path == "/v1/kov/tts/render" || path == "/v1/kov/media/translate")) {
    // Parsing without exceptions turns bad JSON into a discarded value, which fails is_object and
    // gives 422.
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("text") || !body["text"].is_string()) {
      return {422, json{{"detail", "text is required"}}.dump()};
    }
    std::string target;
    if (path == "/v1/kov/media/translate") {
      if (!body.contains("targets") || !body["targets"].is_array() || body["targets"].empty()) {
        return {422, json{{"detail", "targets are required"}}.dump()};
      }
      // Only the first target language is used.
      target = body["targets"][0].get<std::string>();
    }
    return start_job(request, path == "/v1/kov/tts/render" ? "tts" : "translate", target, wait);
  }
  if (path.starts_with("/v1/kov/jobs/")) {
    // The id is everything after "/v1/kov/jobs/", which is 13 characters.
    const std::string id = path.substr(13);
    const auto job = jobs_.find(id);
    if (job == jobs_.end()) return {404, error_body("not_found", "no such job")};
    if (request.method == "DELETE") {
      // Cancelling works from any state, even after the job is done.
      job->second->state = "cancelled";
      return {200, job_json(*job->second)};
    }
    if (request.method == "GET") {
      Job& j = *job->second;
      // With polls_before_done_ at 2, the first GET reports running and the second finishes the
      // job; at 0 or 1 the first GET does.
      if (j.state == "running" && ++j.polls >= polls_before_done_) finish(j);
      return {200, job_json(j)};
    }
  }
  // Other methods on a job path, such as PUT, also end here.
  return {404, error_body("not_found", "no such endpoint")};
}

// Needs redirect_uri and a 43-character code_challenge; code_challenge_method is not looked at.
FakeConsole::Reply FakeConsole::start_sign_in(const ConsoleRequest& request) {
  const auto redirect = query_value(request.target, "redirect_uri");
  const auto challenge = query_value(request.target, "code_challenge");
  if (!redirect || !challenge || challenge->size() != 43) {
    return {400, "<html>bad sign-in request</html>", "text/html"};
  }
  std::string location = *redirect + "?";
  if (sign_in_error_) {
    location += "error=" + query_escape(*sign_in_error_);
  } else {
    // Codes are numbered, so each sign-in gets its own; the '/' goes out as %2F, e.g.
    // "?code=c0de-1%2Fx&state=s".
    const std::string code = "c0de-" + std::to_string(next_grant_++) + "/x";
    grants_[code] = Grant{*challenge, false};
    location += "code=" + query_escape(code);
  }
  // state is echoed back when the request carried one.
  if (const auto state = query_value(request.target, "state")) location += "&state=" + query_escape(*state);
  return {302, "<html>signed in</html>", "text/html", location};
}

// A used or unknown code is refused before the verifier is checked, and a wrong verifier leaves
// the code usable.
FakeConsole::Reply FakeConsole::exchange_code(const ConsoleRequest& request) {
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("code") || !body["code"].is_string() || !body.contains("code_verifier") ||
      !body["code_verifier"].is_string()) {
    return {422, json{{"detail", "code and code_verifier are required"}}.dump()};
  }
  const auto grant = grants_.find(body["code"].get<std::string>());
  if (grant == grants_.end() || grant->second.used) return {400, error_body("invalid_grant", "unknown or used code")};
  if (s256_challenge(body["code_verifier"].get<std::string>()) != grant->second.challenge) {
    return {400, error_body("invalid_grant", "the code verifier does not match")};
  }
  grant->second.used = true;
  // The new token replaces the old one, so requests with the previous token now get 401; the
  // counter is shared with sign-in codes.
  token_ = "kovt_" + std::to_string(next_grant_++) + "_signed_in";
  user_ = sign_in_user_;
  return {200, json{{"token", token_}, {"user", user_}}.dump()};
}

FakeConsole::Reply FakeConsole::start_job(const ConsoleRequest& request, std::string kind, std::string target_language,
                                          bool wait) {
  // Upload jobs need a multipart part with a filename; text jobs get their text from the JSON body
  // answer already checked.
  if ((kind == "stt" || kind == "translate-upload") && !request.file_name) {
    return {422, json{{"detail", "file is required"}}.dump()};
  }
  auto job = std::make_unique<Job>();
  job->id = "job-" + std::to_string(next_job_++);
  job->kind = std::move(kind);
  job->language = std::move(target_language);
  job->source_name = request.file_name.value_or("");
  job->source_size = request.file_bytes.size();
  if (job->kind == "tts" || job->kind == "translate") job->text = json::parse(request.body)["text"].get<std::string>();
  Job& j = *job;
  // jobs_ looks jobs up by id while job_store_ owns them, so the pointer stays valid as long as
  // the console lives.
  jobs_[j.id] = job.get();
  job_store_.push_back(std::move(job));
  // wait finishes at once only when no polls are required; otherwise the job comes back running.
  if (wait && polls_before_done_ == 0) finish(j);
  return {200, job_json(j)};
}

void FakeConsole::finish(Job& job) {
  if (failure_) {
    job.state = "error";
    return;
  }
  job.state = "done";
  // Without a set transcript the text names the upload, e.g. "\n  Speech of a.wav (5 bytes).  \n",
  // surrounding blank space included.
  const std::string words = !transcript_.empty() ? transcript_
                                                 : "\n  Speech of " + job.source_name + " (" +
                                                       std::to_string(job.source_size) + " bytes).  \n";
  std::vector<std::pair<std::string, std::string>> made;
  if (job.kind == "stt") {
    made.emplace_back("transcript.txt", words);
  } else if (job.kind == "translate-upload") {
    // The target text is the source text prefixed with the language, e.g. "[fr] …".
    const json doc{{"text", ""},
                   {"segments", json::array({{{"text", words}, {"target", "[" + job.language + "] " + words}}})}};
    made.emplace_back("transcript-" + job.language + ".json", doc.dump());
  } else if (job.kind == "tts") {
    made.emplace_back("audio.mp3", audio_);
  } else {
    made.emplace_back("audio-" + job.language + ".mp3", audio_);
  }
  for (auto& [name, bytes] : made) {
    // With an artifact host the file is stored there and linked with that host's absolute URL;
    // otherwise it lives here under /v1/kov/artifacts/<job>/<name>, which answer serves only with
    // an authorization header.
    if (artifact_host_ != nullptr) {
      job.artifacts[name] = artifact_host_->base_url() + artifact_host_->store_file(name, std::move(bytes));
      continue;
    }
    const std::string path = "/v1/kov/artifacts/" + job.id + "/" + name;
    files_[path] = std::move(bytes);
    job.artifacts[name] = links_ == ArtifactLinks::Absolute ? base_url() + path : path;
  }
}

std::string FakeConsole::job_json(const Job& job) const {
  json reply{{"job_id", job.id}, {"state", job.state}};
  if (job.state == "done") reply["artifacts"] = job.artifacts;
  // The message is read from failure_ at reply time, so clearing it afterwards turns the message
  // into "job failed".
  if (job.state == "error") reply["error"] = {{"code", "job_failed"}, {"message", failure_.value_or("job failed")}};
  return reply.dump();
}

}  // namespace kov::test
