/*
 * Runs both HTTP agents against a local test server: the agent from http_agent() turns an error
 * status into an HttpError, while cloud_http_agent() hands the status and body back as a reply.
 * Each test builds a request with get(), sends it with a body-size limit, and checks either the
 * reply or the error's kind and text. The header, method and redirect tests also check what the
 * server saw, through last_head() and hits(). The last test checks how each HttpError becomes an
 * EngineError through failed_from.
 */
#include "kov/engines/http_agent.hpp"

#include <gtest/gtest.h>

#include "test_digest.hpp"
#include "test_http_server.hpp"

namespace kov::engines {
namespace {

using test::body_route;
using test::HttpRoute;
using test::TestHttpServer;

// Only the URL is set; method, body and headers keep HttpRequest's defaults until a test
// overwrites them for POST or DELETE.
HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

TEST(HttpAgent, ErrorStatusesAreErrorsOnlyForTheDownloadAgent) {
  TestHttpServer server;
  server.route("/gone", body_route("missing", 404));
  server.route("/broken", body_route("oops", 500));

  // The second argument of send is the body limit in bytes; 1024 is far above either body here, so
  // only the status decides the outcome.
  auto plain = http_agent().send(get(server.url("/gone")), 1024);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), HttpError::status(404));
  EXPECT_EQ(plain.error().text(), "http status: 404");
  auto plain500 = http_agent().send(get(server.url("/broken")), 1024);
  ASSERT_FALSE(plain500);
  EXPECT_EQ(plain500.error(), HttpError::status(500));
  EXPECT_EQ(plain500.error().text(), "http status: 500");

  // The same 404 through the cloud agent is an ordinary reply, with the server's body kept.
  auto cloud = cloud_http_agent().send(get(server.url("/gone")), 1024);
  ASSERT_TRUE(cloud) << cloud.error().text();
  EXPECT_EQ(cloud->status, 404);
  EXPECT_EQ(cloud->body, "missing");
}

TEST(HttpAgent, ReadsLargeBodiesWhole) {
  TestHttpServer server;
  // 3 * 1024 * 1024 + 17 = 3145745 bytes, so the body ends with a 17-byte tail past a whole number
  // of mebibytes.
  const std::string body = test::noise(3 * 1024 * 1024 + 17);
  server.route("/big", body_route(body));
  // The limit equals the body's size, so this also relies on the limit being inclusive, which the
  // next test checks on its own.
  auto reply = http_agent().send(get(server.url("/big")), body.size());
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.size(), body.size());
  // Compared with == inside EXPECT_TRUE, so a failure prints only false instead of two
  // multi-megabyte strings.
  EXPECT_TRUE(reply->body == body);
}

TEST(HttpAgent, BodyLimitAllowsExactlyTheLimit) {
  TestHttpServer server;
  server.route("/ten", body_route("0123456789"));
  auto exact = http_agent().send(get(server.url("/ten")), 10);
  ASSERT_TRUE(exact) << exact.error().text();
  EXPECT_EQ(exact->body, "0123456789");

  // One byte over: the error carries the limit (9), not the body's length (10).
  auto over = http_agent().send(get(server.url("/ten")), 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), HttpError::body_limit(9));
  EXPECT_EQ(over.error().text(), "the response body is larger than request limit: 9");
}

TEST(HttpAgent, SendsNoUserAgentAndTheCallersHeadersInOrder) {
  TestHttpServer server;
  server.route("/h", body_route("ok"));
  HttpRequest r = get(server.url("/h"));
  r.method = "POST";
  r.body = "hello";
  // Two headers in a set order; the head must keep that order, and the agent must add no
  // User-Agent of its own.
  r.headers = {{"Authorization", "Bearer t"}, {"x-kov-user", "u"}};
  auto reply = cloud_http_agent().send(r, 100);
  ASSERT_TRUE(reply) << reply.error().text();
  const std::string head = server.last_head("/h");
  // rfind with position 0 is a starts-with test: the request line must open the head.
  EXPECT_EQ(head.rfind("POST /h HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_EQ(head.find("User-Agent"), std::string::npos) << head;
  const auto auth = head.find("Authorization: Bearer t\r\n");
  const auto user = head.find("x-kov-user: u\r\n");
  ASSERT_NE(auth, std::string::npos) << head;
  ASSERT_NE(user, std::string::npos) << head;
  EXPECT_LT(auth, user);
  // The 5 comes from the 5-byte body "hello".
  EXPECT_NE(head.find("Content-Length: 5\r\n"), std::string::npos) << head;
}

// A header value can never end its line and start another: such a request is not sent at all.
TEST(HttpAgent, HeadersWithControlCharactersAreRefusedBeforeSending) {
  TestHttpServer server;
  server.route("/h", body_route("ok"));
  // A CRLF inside a value, a lone trailing LF, a CRLF inside a name, and an empty name; each must
  // give the same transport error.
  for (const auto& header : std::vector<std::pair<std::string, std::string>>{
           {"x-kov-user", "ana\r\nX-Forged: 1"}, {"x-kov-user", "ana\n"}, {"X\r\nForged", "1"}, {"", "v"}}) {
    HttpRequest r = get(server.url("/h"));
    r.headers = {header};
    auto reply = cloud_http_agent().send(r, 100);
    ASSERT_FALSE(reply) << header.second;
    EXPECT_EQ(reply.error(), HttpError::transport("a request header holds control characters"));
  }
  // Zero hits shows that every refusal came before any request reached the server.
  EXPECT_EQ(server.hits("/h"), 0);
}

TEST(HttpAgent, OtherMethodsAreSentAsAsked) {
  TestHttpServer server;
  server.route("/job", body_route("", 204));
  HttpRequest r = get(server.url("/job"));
  r.method = "DELETE";
  auto reply = cloud_http_agent().send(r, 100);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->status, 204);
  EXPECT_EQ(server.last_head("/job").rfind("DELETE /job HTTP/1.1\r\n", 0), 0u);
}

TEST(HttpAgent, RedirectsAreFollowedOnlyToHttps) {
  TestHttpServer server;
  server.route("/target", body_route("secret"));
  HttpRoute jump = body_route("", 302);
  // The jump points back at the test server's own URL; the reply must fail, and /target must never
  // be requested.
  jump.headers = {{"Location", server.url("/target")}};
  server.route("/jump", jump);
  auto reply = http_agent().send(get(server.url("/jump")), 100);
  ASSERT_FALSE(reply);
  EXPECT_EQ(server.hits("/target"), 0);
}

TEST(HttpAgent, TransportFailuresCarryTheClientsText) {
  std::string dead_url;
  {
    // The server lives only in this block, so after it dead_url names a server that has been
    // closed.
    TestHttpServer closed;
    dead_url = closed.url("/x");
  }
  // Besides the closed server: an empty URL, a file URL, an unknown scheme and a scheme with no
  // host. Each must fail as Transport with non-empty text, whatever the client's wording is.
  const std::vector<std::string> urls = {dead_url, "", "file:///etc/hostname", "notascheme://x", "http://"};
  for (const auto& url : urls) {
    auto reply = cloud_http_agent().send(get(url), 100);
    ASSERT_FALSE(reply) << url;
    EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport) << url;
    EXPECT_FALSE(reply.error().text().empty()) << url;
  }
}

TEST(HttpAgent, EachFailureBecomesAFailedEngineErrorWithItsText) {
  struct Case {
    HttpError error;
    std::string text;
  };
  // For each kind, failed_from keeps exactly text(). For silent, text() appends " did not answer"
  // to the name it was given.
  const std::vector<Case> cases = {
      {HttpError::transport("Could not connect to server"), "Could not connect to server"},
      {HttpError::status(404), "http status: 404"},
      {HttpError::body_limit(67108864), "the response body is larger than request limit: 67108864"},
      {HttpError::redirect("too many redirects"), "too many redirects"},
      {HttpError::silent("the console"), "the console did not answer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(failed_from(c.error), EngineError::failed(c.text));
  }
  // Cancellation is the one kind that becomes EngineError::cancelled rather than failed.
  EXPECT_EQ(failed_from(HttpError::cancelled()), EngineError::cancelled());
}

}  // namespace
}  // namespace kov::engines
