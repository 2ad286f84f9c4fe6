/*
 * Tests the console client end to end against FakeConsole, a local server that records each
 * request. The recorded method, target, raw head, lower-cased header map and body are then
 * compared with what the client should have built. The tests cover which account headers go to
 * which host and in what order, and how replies, refusals and connection failures turn into
 * EngineError values. They also cover how multipart uploads are framed, how job ids are escaped
 * into one path segment, and how redirect_hop judges each redirect. Name, path and redirect checks
 * call the pure functions directly, with no server.
 */
#include "cloud/console_client.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "cloud/cloud_env.hpp"
#include "cloud/console_transport.hpp"
#include "cloud/multipart_body.hpp"
#include "fake_console.hpp"

namespace kov::engines::cloud {
namespace {

namespace fs = std::filesystem;
using test::CloudEnv;
using test::ConsoleRequest;
using test::FakeConsole;

// Default account for most tests; the header assertions below expect this key after "Bearer " and
// this user in x-kov-user.
const Account kAccount{"kovk_ana_s3cret", "ana"};

CloudClient client_for(const std::string& base_url, Account account = kAccount) {
  // Every client here shares cloud_http_agent(), so tests differ only in account and base URL,
  // which is what the origin and base-path checks compare against.
  return CloudClient{std::move(account), base_url, cloud_http_agent()};
}

// download_artifact's pieces, gathered.
[[nodiscard]] std::expected<std::string, EngineError> fetched(const CloudClient& client, std::string_view url) {
  // download_artifact streams the reply in pieces to the callback; each one is appended here, and
  // returning an empty expected lets the download go on.
  std::string bytes;
  auto got = download_artifact(client, url, [&bytes](std::string_view piece) -> std::expected<void, EngineError> {
    bytes += piece;
    return {};
  });
  // On failure only the error is returned; any partial bytes gathered before it are dropped.
  if (!got) return std::unexpected(std::move(got.error()));
  return bytes;
}

// The header names of a request head, in order.
std::vector<std::string> header_names(const std::string& head) {
  std::vector<std::string> names;
  // Skips the request line by starting after the first CRLF. Each later CRLF-ended line gives its
  // text before the first colon. For "GET / HTTP/1.1\r\nHost: a\r\nx-kov-user:\r\n" the result is
  // {"Host", "x-kov-user"}.
  std::size_t line = head.find("\r\n") + 2;
  while (line < head.size()) {
    const std::size_t end = head.find("\r\n", line);
    const std::string text = head.substr(line, end - line);
    names.push_back(text.substr(0, text.find(':')));
    line = end + 2;
  }
  return names;
}

// Our own headers in the order they were sent (the client's Host, Accept and framing left out).
std::vector<std::string> our_headers(const ConsoleRequest& r) {
  // Matched case-sensitively against the head's spelling, so these checks pin the exact case the
  // client sends. The value checks instead read the lower-cased headers map.
  static const std::set<std::string> ours = {"Authorization", "x-kov-user", "User-Agent", "Content-Type"};
  std::vector<std::string> names;
  for (auto& n : header_names(r.head)) {
    if (ours.contains(n)) names.push_back(n);
  }
  return names;
}

// Unset falls back to the default address, and trailing slashes are stripped. "///" strips to
// empty and an empty value stays empty, while a value that is not valid UTF-8 falls back to the
// default.
TEST(ConsoleBaseUrl, EnvironmentValueWithTrailingSlashesRemoved) {
  CloudEnv env;
  const struct {
    std::optional<std::string> value;
    std::string want;
  } cases[] = {
      {std::nullopt, "https://console.kovconvert.com"},
      {"http://127.0.0.1:9000///", "http://127.0.0.1:9000"},
      {"https://example.test/api/", "https://example.test/api"},
      {"", ""},
      {"///", ""},
      {"http://host\xFF", "https://console.kovconvert.com"},
  };
  for (const auto& c : cases) {
    env.set("KOV_CONSOLE_URL", c.value);
    EXPECT_EQ(console_base_url(env.lookup()), c.want) << c.value.value_or("(unset)");
    // make_cloud_client must land on the same base URL as console_base_url for every case.
    EXPECT_EQ(make_cloud_client(kAccount, env.lookup()).base_url, c.want);
  }
}

// Account headers come first, in a fixed order; JSON posts add Content-Type last.
TEST(ConsoleClient, GetAndJsonPostCarryTheAccountHeadersInOrder) {
  FakeConsole console;
  const CloudClient client = client_for(console.base_url());
  const auto me = console_get(client, "/v1/kov/me");
  ASSERT_TRUE(me) << me.error().display();
  EXPECT_TRUE(me->contains("quota"));

  const auto posted = console_post_json(client, "/v1/kov/tts/render?wait=1",
                                        Json{{"voice_id", "eve"}, {"text", "Xin chào"}, {"language", "auto"}});
  ASSERT_TRUE(posted) << posted.error().display();
  EXPECT_EQ(posted->value("state", ""), "done");

  const auto requests = console.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(our_headers(requests[0]), (std::vector<std::string>{"Authorization", "x-kov-user", "User-Agent"}));
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer kovk_ana_s3cret");
  EXPECT_EQ(requests[0].headers.at("x-kov-user"), "ana");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "KovConvert");
  EXPECT_EQ(requests[1].target, "/v1/kov/tts/render?wait=1");
  EXPECT_EQ(our_headers(requests[1]),
            (std::vector<std::string>{"Authorization", "x-kov-user", "User-Agent", "Content-Type"}));
  EXPECT_EQ(requests[1].headers.at("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(requests[1].body, R"({"language":"auto","text":"Xin chào","voice_id":"eve"})");
}

// An empty user (accepted from account.json and KOV_USER alike) is still sent, as an empty header.
TEST(ConsoleClient, AnEmptyUserIsSentAsAnEmptyHeader) {
  FakeConsole console;
  console.set_account("kovk_ana_s3cret", "");
  const auto me = console_get(client_for(console.base_url(), {"kovk_ana_s3cret", ""}), "/v1/kov/me");
  ASSERT_TRUE(me) << me.error().display();
  const auto r = console.requests().at(0);
  EXPECT_EQ(our_headers(r), (std::vector<std::string>{"Authorization", "x-kov-user", "User-Agent"}));
  // The empty value is written directly after the colon, with no space.
  EXPECT_NE(r.head.find("\r\nx-kov-user:\r\n"), std::string::npos) << r.head;
}

// A line break in the key or the user would end its header and start one of the sender's making:
// such an account is refused before anything is sent, the job cancel and artifacts included.
TEST(ConsoleClient, AKeyOrUserWithControlCharactersIsNeverSent) {
  // The four accounts carry CR LF in the key, LF in the user, a tab in the user and DEL in the
  // key. Tab and DEL count as control characters too.
  FakeConsole console;
  const std::string path = console.store_file("a.mp3", "bytes");
  const std::vector<Account> accounts = {{"kovk_ana_s3cret\r\nX-Forged: 1", "ana"},
                                         {"kovk_ana_s3cret", "ana\nX-Forged: 1"},
                                         {"kovk_ana_s3cret", "an\ta"},
                                         {"kovk_ana\x7f", "ana"}};
  const auto refused = EngineError::failed("the Kov key or user holds control characters");
  for (const auto& account : accounts) {
    const CloudClient client = client_for(console.base_url(), account);
    EXPECT_EQ(console_get(client, "/v1/kov/me").error(), refused) << account.user;
    EXPECT_EQ(console_post_json(client, "/v1/kov/tts/render?wait=1", Json{{"text", "x"}}).error(), refused);
    EXPECT_EQ(fetched(client, "/v1/kov/artifacts/x").error(), refused);
    // cancel_console_job returns nothing to check here; the empty request log below is what shows
    // it sent nothing.
    cancel_console_job(client, "job-1");
  }
  // None of the four calls per account reached the server. The refusal happens before connecting.
  EXPECT_TRUE(console.requests().empty());
  // A file on another host gets no account headers, so nothing of the account is sent there.
  EXPECT_EQ(fetched(client_for(console.base_url() + "/v1", accounts[0]), console.base_url() + path), "bytes");
}

// A body over 1 MiB goes out at once: no "Expect: 100-continue" that a server may never answer.
TEST(ConsoleClient, UploadsDoNotWaitForAContinue) {
  // The fake server never answers an Expect header. A client that paused for a 100 Continue would
  // blow the 900 ms bound on this 3 MiB body.
  FakeConsole console;
  console.ignore_expect_continue();
  test::TempDir tmp;
  test::write_file(tmp / "talk.mp3", std::string(3 * 1024 * 1024, 'a'));
  const auto started = std::chrono::steady_clock::now();
  const auto upload = post_multipart(client_for(console.base_url()), "/v1/kov/stt?wait=1", tmp / "talk.mp3", {});
  ASSERT_TRUE(upload) << upload.error().display();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
  const auto r = console.requests().at(0);
  EXPECT_FALSE(r.has_header("expect")) << r.head;
  // file_bytes counts the bytes received in the file part, all 3 MiB of them.
  EXPECT_EQ(r.file_bytes.size(), 3u * 1024 * 1024);
}

// Scripted replies are served in order, one per request. The 429's detail text is not shown; a
// fixed message replaces it. The 200 with an HTML body is not valid JSON, so it fails as an
// unexpected reply.
TEST(ConsoleClient, ServiceErrorsOverHttp) {
  FakeConsole console;
  console.script_reply("/v1/kov/me", 429, R"({"detail":"vượt hạn mức"})");
  console.script_reply("/v1/kov/me", 200, "<html>portal</html>");
  const CloudClient client = client_for(console.base_url());
  EXPECT_EQ(console_get(client, "/v1/kov/me").error().text,
            "Today's free Kov minutes are used up; they reset at midnight (Vietnam time)");
  EXPECT_EQ(console_get(client, "/v1/kov/me").error(), EngineError::failed("Kov sent an unexpected reply"));
  // A wrong token: the service refuses it.
  EXPECT_EQ(console_get(client_for(console.base_url(), {"wrong", "ana"}), "/v1/kov/me").error(),
            EngineError::message("Kov sign-in expired: sign in again from the tray icon"));
}

TEST(ConsoleClient, UnreachableServiceAndEmptyBaseAddress) {
  // Once `gone` is destroyed its address points at a closed port, so the request fails to connect.
  std::string closed;
  {
    FakeConsole gone;
    closed = gone.base_url();
  }
  const auto down = console_get(client_for(closed), "/v1/kov/me");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, EngineError::Kind::Failed);
  EXPECT_TRUE(down.error().text.starts_with("Kov unreachable: ")) << down.error().text;

  // An empty base URL fails the same way a closed port does, with the same prefix.
  const auto bare = console_get(client_for(""), "/v1/kov/me");
  ASSERT_FALSE(bare);
  EXPECT_TRUE(bare.error().text.starts_with("Kov unreachable: ")) << bare.error().text;
}

TEST(ConsoleClient, ReplyBodyLimitIsAReadFailureWithoutPrefix) {
  FakeConsole console;
  HttpRequest request;
  request.url = console.base_url() + "/v1/kov/me";
  request.headers = {{"Authorization", "Bearer kovk_ana_s3cret"}, {"x-kov-user", "ana"}};
  // A 10-byte limit is smaller than the reply, so reading the body must stop with Stage::Body.
  const auto outcome = receive_console_reply(cloud_http_agent(), request, 10);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), (ConsoleFailure{ConsoleFailure::Stage::Body, body_limit_text(10)}));
  // parse_console_reply keeps the limit text bare, without the prefix that connection failures
  // get.
  EXPECT_EQ(parse_console_reply(outcome).error(), EngineError::failed(body_limit_text(10)));
}

TEST(ConsoleClient, MultipartUploadLayout) {
  FakeConsole console;
  test::TempDir tmp;
  // The quotes and CR LF in the file name must not survive into the part's header.
  const fs::path file = tmp / "my \"talk\"\r\nX-Injected: 1.mp3";
  // Length 17 keeps the embedded NUL: 3 for ID3, 1 NUL, 2 for CR LF and 11 for "--kov-bytes". The
  // bytes look like a delimiter, which the random boundary keeps from clashing.
  const std::string audio = std::string("ID3\0\r\n--kov-bytes", 17) + std::string(5000, '\x7f');
  test::write_file(file, audio);

  const auto started = post_multipart(client_for(console.base_url()), "/v1/kov/media/translate-upload", file,
                                      {{"codec", "mp3"}, {"source_lang", "auto"}, {"targets", "vi"}});
  ASSERT_TRUE(started) << started.error().display();
  const auto requests = console.requests();
  ASSERT_EQ(requests.size(), 1u);
  const ConsoleRequest& r = requests[0];
  EXPECT_EQ(our_headers(r), (std::vector<std::string>{"Authorization", "x-kov-user", "User-Agent", "Content-Type"}));
  std::smatch m;
  const std::string type = r.headers.at("content-type");
  // The boundary is "kov-" plus 24 characters from the URL-safe base64 alphabet.
  ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/form-data; boundary=(kov-[A-Za-z0-9_-]{24})"))) << type;
  const std::string b = m[1];
  // Fields go out in the order given, then the file part, then the closing "--boundary--". The
  // file name loses its quotes and CR LF: my "talk"\r\nX-Injected: 1.mp3 becomes my
  // talkX-Injected: 1.mp3.
  const std::string want =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"codec\"\r\n\r\nmp3\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"source_lang\"\r\n\r\nauto\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"targets\"\r\n\r\nvi\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"my talkX-Injected: 1.mp3\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      audio + "\r\n--" + b + "--\r\n";
  // Compared with == so a mismatch prints only the first 600 bytes of the binary body.
  EXPECT_TRUE(r.body == want) << r.body.substr(0, 600);
  EXPECT_EQ(r.file_bytes.size(), audio.size());
}

TEST(ConsoleClient, BoundariesAreFreshEachTime) {
  std::set<std::string> seen;
  // 50 draws must all match the pattern and all differ. multipart_boundary can fail, hence the
  // ASSERT.
  for (int i = 0; i < 50; ++i) {
    const auto b = multipart_boundary();
    ASSERT_TRUE(b);
    EXPECT_TRUE(std::regex_match(*b, std::regex("kov-[A-Za-z0-9_-]{24}"))) << *b;
    seen.insert(*b);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(ConsoleClient, MultipartFileNames) {
  const struct {
    fs::path path;
    std::string want;
  } cases[] = {
      {"/a/b/talk.mp3", "talk.mp3"},
      {"/a/\"quoted\".mp3", "quoted.mp3"},
      {"/a/line\r\nbreak\t.mp3", "linebreak.mp3"},
      {"/a/c1\u0085\u009f.mp3", "c1.mp3"},
      {"/a/tiếng Việt.mp3", "tiếng Việt.mp3"},
      {"/a/bad\xFF.mp3", "bad\uFFFD.mp3"},
      {"/a/dir/", "audio"},
      {"", "audio"},
  };
  for (const auto& c : cases) EXPECT_EQ(multipart_file_name(c.path), c.want) << c.path;
}

TEST(ConsoleClient, UnreadableUploadSendsNothing) {
  FakeConsole console;
  test::TempDir tmp;
  // The file is checked before connecting; a missing one reports its own file name.
  const auto missing = post_multipart(client_for(console.base_url()), "/v1/kov/stt?wait=1", tmp / "gone.mp3", {});
  EXPECT_EQ(missing.error(), EngineError::unreadable("gone.mp3"));
  // A path ending in a slash has an empty file name, so the error carries "".
  const auto folder = post_multipart(client_for(console.base_url()), "/v1/kov/stt?wait=1", tmp.path() / "", {});
  EXPECT_EQ(folder.error(), EngineError::unreadable(""));
  EXPECT_TRUE(console.requests().empty());
}

TEST(ConsoleClient, JobIdsBecomeOnePathSegment) {
  const struct {
    std::string id;
    // Everything but letters, digits and "-._~" is percent-encoded, so "/" cannot split the
    // segment. "../me" becomes "..%2Fme", with its dots kept. A bare "." or ".." has its dots
    // encoded too, so it cannot act as a dot segment. "ệ" becomes its three UTF-8 bytes, and an
    // empty id leaves just the trailing slash.
    std::string want;
  } cases[] = {
      {"job-7.a_b~", "/v1/kov/jobs/job-7.a_b~"},
      {"../me", "/v1/kov/jobs/..%2Fme"},
      {"..", "/v1/kov/jobs/%2E%2E"},
      {".", "/v1/kov/jobs/%2E"},
      {"a b?c#d%", "/v1/kov/jobs/a%20b%3Fc%23d%25"},
      {"ệ", "/v1/kov/jobs/%E1%BB%87"},
      {"", "/v1/kov/jobs/"},
  };
  for (const auto& c : cases) EXPECT_EQ(job_path(c.id), c.want) << c.id;
}

// Artifact requests and the headers that reach each host.
class ArtifactHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each host stores different content, so the bytes fetched show which host actually answered.
    path = console.store_file("audio.mp3", "console bytes");
    foreign_path = foreign.store_file("audio.mp3", "foreign bytes");
  }

  // The headers the artifact request brought, as (has Authorization, has x-kov-user).
  std::pair<bool, bool> seen_by(const FakeConsole& host) {
    const auto requests = host.requests();
    // A host that got no request reports neither header.
    if (requests.empty()) return {false, false};
    const auto& r = requests.back();
    // Every host, foreign or not, must get the User-Agent.
    EXPECT_EQ(r.headers.at("user-agent"), "KovConvert");
    // Only a value starting with "Bearer " counts as carrying the key.
    const bool bearer = r.has_header("authorization") && r.headers.at("authorization").starts_with("Bearer ");
    return {bearer, r.has_header("x-kov-user")};
  }

  // console is the client's own origin; foreign is a second server on another port, and so another
  // origin.
  FakeConsole console;
  FakeConsole foreign;
  std::string path;
  std::string foreign_path;
};

TEST_F(ArtifactHeaders, RelativeAndSameOriginUrlsCarryTheAccount) {
  const CloudClient client = client_for(console.base_url());
  EXPECT_EQ(fetched(client, path), "console bytes");
  // Both a bare path and an absolute URL on the base origin carry the account.
  EXPECT_EQ(seen_by(console), std::pair(true, true));
  // Artifact requests put User-Agent first, unlike console_get and console_post_json.
  EXPECT_EQ(our_headers(console.requests().back()),
            (std::vector<std::string>{"User-Agent", "Authorization", "x-kov-user"}));
  EXPECT_EQ(fetched(client, console.base_url() + path), "console bytes");
  EXPECT_EQ(seen_by(console), std::pair(true, true));
}

TEST_F(ArtifactHeaders, ForeignAndLookAlikeUrlsGetOnlyTheUserAgent) {
  const CloudClient client = client_for(console.base_url());
  EXPECT_EQ(fetched(client, foreign.base_url() + foreign_path), "foreign bytes");
  EXPECT_EQ(seen_by(foreign), std::pair(false, false));
  // The foreign host gets only the User-Agent.
  EXPECT_EQ(our_headers(foreign.requests().back()), (std::vector<std::string>{"User-Agent"}));

  // Begins with the base address's text, but the host is the foreign one (user-info trick).
  const std::string port = std::to_string(foreign.port());
  // Everything before "@" is user-info, so the request goes to the foreign port even though the
  // text starts with the base URL.
  EXPECT_EQ(fetched(client, console.base_url() + "@127.0.0.1:" + port + foreign_path), "foreign bytes");
  EXPECT_EQ(seen_by(foreign), std::pair(false, false));
  // The same trick through a relative URL.
  EXPECT_EQ(fetched(client, "@127.0.0.1:" + port + foreign_path), "foreign bytes");
  // A relative "@host:port" URL reaches the foreign host as well, still without the account.
  EXPECT_EQ(seen_by(foreign), std::pair(false, false));
}

TEST_F(ArtifactHeaders, AnAbsoluteUrlMustLieUnderTheBasePath) {
  // The base path here is "/v1", so same-origin URLs outside it get no account.
  const CloudClient client = client_for(console.base_url() + "/v1");
  // Same origin, outside "/v1": no account; the file host answers anyway.
  EXPECT_EQ(fetched(client, console.base_url() + path), "console bytes");
  EXPECT_EQ(seen_by(console), std::pair(false, false));
  EXPECT_EQ(fetched(client, console.base_url() + "/v1/../" + path.substr(1)), "console bytes");
  // A path that climbs out of "/v1" through ".." is treated as outside too, though its text starts
  // with "/v1".
  EXPECT_EQ(seen_by(console), std::pair(false, false));
  // Under "/v1": with the account (the path does not exist there: 404).
  const auto under = fetched(client, console.base_url() + "/v1/kov/artifacts/none");
  EXPECT_EQ(under.error(), EngineError::failed("Kov download failed (404)"));
  // The 404 still shows the account was sent for a path under "/v1".
  EXPECT_EQ(seen_by(console), std::pair(true, true));
  // A relative URL without a slash is appended as it is.
  const auto appended = fetched(client, "kov/x");
  EXPECT_EQ(appended.error(), EngineError::failed("Kov download failed (404)"));
  // The relative URL is joined by plain concatenation: "/v1" plus "kov/x" gives "/v1kov/x". It
  // still carries the account.
  EXPECT_EQ(console.requests().back().target, "/v1kov/x");
  EXPECT_EQ(seen_by(console), std::pair(true, true));
}

TEST(ConsoleRedirects, OnlyToHttpsAndWithoutCredentialsAcrossOrigins) {
  // Over plain http the redirect itself is refused.
  FakeConsole console;
  // The client is on plain http, so this redirect is refused outright. Only the first GET is
  // recorded.
  console.script_redirect("/v1/kov/me", 302, console.base_url() + "/v1/kov/me?again");
  const auto refused = console_get(client_for(console.base_url()), "/v1/kov/me");
  EXPECT_EQ(refused.error(), EngineError::failed("Kov unreachable: redirect to a non-https address refused"));
  EXPECT_EQ(console.count("GET", "/v1/kov/me"), 1);

  // Each hop, judged on its own.
  HttpRequest post;
  post.method = "POST";
  post.url = "https://console.test/v1/kov/tts";
  post.headers = {{"Authorization", "Bearer t"},
                  {"x-kov-user", "u"},
                  {"User-Agent", "KovConvert"},
                  {"Content-Type", "application/json"}};
  post.body = "{}";
  {
    HttpRequest r = post;
    // Port 443 is the https default, so this is the same origin; method, body and all four headers
    // stay.
    ASSERT_TRUE(redirect_hop(r, 307, "https://console.test:443/v1/kov/tts2"));
    EXPECT_EQ(r.url, "https://console.test:443/v1/kov/tts2");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(r.headers.size(), 4u);
  }
  {
    HttpRequest r = post;
    // This host merely begins with "console.test". As another origin, the 302 turns POST into GET
    // and drops the body. With the body gone, Content-Type goes too, leaving only User-Agent.
    ASSERT_TRUE(redirect_hop(r, 302, "https://console.test.evil.net/steal"));
    EXPECT_EQ(r.method, "GET");
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"User-Agent", "KovConvert"}}));
  }
  {
    HttpRequest r = post;
    // A 308 keeps method and body, and so Content-Type, but drops Authorization and x-kov-user.
    ASSERT_TRUE(redirect_hop(r, 308, "https://console.test:8443/x"));
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.headers.size(), 2u);  // another port is another origin
  }
  {
    HttpRequest r = post;
    r.method = "DELETE";
    r.body.clear();
    r.headers = {{"authorization", "Bearer t"}};
    // A 303 makes any method a GET. On the same origin even a lower-cased authorization header is
    // kept.
    ASSERT_TRUE(redirect_hop(r, 303, "https://console.test/y"));
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.headers.size(), 1u);  // same origin keeps it
  }
  HttpRequest r = post;
  // Only https targets are followed; http and ftp are refused.
  EXPECT_FALSE(redirect_hop(r, 301, "http://console.test/v1"));
  EXPECT_FALSE(redirect_hop(r, 301, "ftp://console.test/v1"));
}

// A body that is a secret (the sign-in's code and verifier) stays with its origin: a 307 or 308 to
// another one is refused, while one that turns the request into a GET leaves the body behind.
TEST(ConsoleRedirects, ABodyThatMustStayIsNeverResentToAnotherOrigin) {
  // With BodyAcrossOrigins::Refuse, a 307 or 308 to another origin is refused and r.url is left
  // unchanged. A same-origin one is followed as POST. A 302 or 303 becomes a GET without the body,
  // so it is followed even across origins.
  HttpRequest token;
  token.method = "POST";
  token.url = "https://console.test/v1/kov/auth/token";
  token.headers = {{"User-Agent", "KovConvert"}, {"Content-Type", "application/json"}};
  token.body = R"({"code":"c","code_verifier":"v"})";
  const struct {
    long status;
    std::string target;
    bool followed;
    const char* method;
  } cases[] = {
      {307, "https://elsewhere.test/v1/kov/auth/token", false, "POST"},
      {308, "https://console.test:8443/v1/kov/auth/token", false, "POST"},
      {307, "https://console.test/v2/kov/auth/token", true, "POST"},
      {308, "https://console.test:443/v1/token", true, "POST"},
      {302, "https://elsewhere.test/done", true, "GET"},
      {303, "https://elsewhere.test/done", true, "GET"},
  };
  for (const auto& c : cases) {
    HttpRequest r = token;
    const auto hop = redirect_hop(r, c.status, c.target, BodyAcrossOrigins::Refuse);
    EXPECT_EQ(hop.has_value(), c.followed) << c.status << " " << c.target;
    if (!hop) {
      EXPECT_EQ(hop.error().kind, HttpError::Kind::Redirect);
      EXPECT_EQ(r.url, token.url);
      continue;
    }
    EXPECT_EQ(r.method, c.method) << c.target;
    EXPECT_EQ(r.body.empty(), std::string(c.method) == "GET") << c.target;
  }
  // The same 307 for an ordinary request is followed, the account's headers left behind.
  HttpRequest r = token;
  // Without Refuse, the cross-origin 307 is followed and the body goes with it.
  EXPECT_TRUE(redirect_hop(r, 307, "https://elsewhere.test/v1/kov/auth/token"));
  EXPECT_EQ(r.body, token.body);
}

}  // namespace
}  // namespace kov::engines::cloud
