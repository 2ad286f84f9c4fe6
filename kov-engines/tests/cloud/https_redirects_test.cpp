// Redirects as they happen over https, where they may be followed: the feed, the setup program and
// the tools (the download agent) and the console each follow at most ten, never to plain http, and
// the sign-in's secret never goes to another origin. The loopback servers sit behind a TLS front
// whose certificate the check's process trusts alone.

#include <gtest/gtest.h>

#include <string>

#include "cloud/console_client.hpp"
#include "fake_console.hpp"
#include "kov/engines/verified_download.hpp"
#include "test_digest.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "tls_front.hpp"

namespace kov::engines::cloud {
namespace {

using test::FakeConsole;
using test::TestHttpServer;
using test::TlsFront;

// Routes "/{name}/0" ... "/{name}/{hops}": each redirects to the next, the last answers "arrived".
void chain(TestHttpServer& server, const TlsFront& front, const std::string& name, int hops) {
  for (int i = 0; i < hops; ++i) {
    test::HttpRoute hop = test::body_route("", 302);
    hop.headers = {{"Location", front.url("/" + name + "/" + std::to_string(i + 1))}};
    server.route("/" + name + "/" + std::to_string(i), hop);
  }
  server.route("/" + name + "/" + std::to_string(hops), test::body_route("arrived"));
}

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

TEST(HttpsRedirects, TheDownloadAgentFollowsAtMostTenAndNeverToPlainHttp) {
  TestHttpServer server;
  const TlsFront front(server.port());
  chain(server, front, "ten", 10);
  chain(server, front, "eleven", 11);
  test::HttpRoute loop = test::body_route("", 302);
  loop.headers = {{"Location", front.url("/loop")}};
  server.route("/loop", loop);
  test::HttpRoute down = test::body_route("", 301);
  down.headers = {{"Location", server.url("/plain")}};
  server.route("/to-http", down);
  server.route("/plain", test::body_route("plain"));

  const auto outcome = test::trusting_only(front.certificate_pem(), [&]() -> std::string {
    const auto ten = http_agent().send(get(front.url("/ten/0")), 100);
    if (!ten || ten->body != "arrived") return "ten redirects: " + (ten ? ten->body : ten.error().text());
    const auto eleven = http_agent().send(get(front.url("/eleven/0")), 100);
    if (eleven) return "eleven redirects were followed";
    const auto looped = http_agent().send(get(front.url("/loop")), 100);
    if (looped) return "a loop ended in a reply";
    if (http_agent().send(get(front.url("/to-http")), 100)) return "a redirect to plain http was followed";
    // The setup program and the tools come the same way.
    test::TempDir tmp;
    if (auto d = download_verified(front.url("/ten/0"), test::sha256_hex("arrived"), tmp / "setup.bin", CancelFlag());
        !d)
      return "download: " + d.error().display();
    if (download_verified(front.url("/loop"), test::sha256_hex(""), tmp / "loop.bin", CancelFlag()))
      return "a download followed a loop";
    return {};
  });
  if (!outcome) GTEST_SKIP() << "private mount namespaces are not available here (needs CAP_SYS_ADMIN)";
  EXPECT_EQ(*outcome, "");
  EXPECT_EQ(server.hits("/eleven/11"), 0);
  EXPECT_EQ(server.hits("/loop"), 2 * 11);  // the first request and ten redirects, twice
  EXPECT_EQ(server.hits("/plain"), 0);
}

TEST(HttpsRedirects, TheConsoleFollowsAtMostTenAndTheSignInsSecretStaysWithItsOrigin) {
  FakeConsole console;
  FakeConsole elsewhere;
  const TlsFront front(console.port());
  const TlsFront other(elsewhere.port());
  console.script_redirect("/v1/kov/me", 302, front.url("/v1/kov/me"), 100);
  console.script_redirect("/v1/kov/auth/token", 307, other.url("/v1/kov/auth/token"));
  console.script_redirect("/v1/kov/moved/token", 308, front.url("/v1/kov/auth/token"));

  const auto outcome = test::trusting_only(front.certificate_pem() + other.certificate_pem(), [&]() -> std::string {
    const CloudClient client{{"kovk_ana_s3cret", "ana"}, front.url(""), cloud_http_agent()};
    const auto looped = console_get(client, "/v1/kov/me");
    if (looped || looped.error().text != "Kov unreachable: too many redirects")
      return "loop: " + (looped ? std::string("a reply") : looped.error().text);

    HttpRequest token;
    token.method = "POST";
    token.url = front.url("/v1/kov/auth/token");
    token.headers = {{"Content-Type", "application/json"}};
    token.body = R"({"code":"c","code_verifier":"v"})";
    const auto refused =
        receive_console_reply(cloud_http_agent(), token, kConsoleReplyLimit, BodyAcrossOrigins::Refuse);
    if (refused) return "the secret was sent on to another origin";
    // On its own origin a 308 is followed, with the body.
    token.url = front.url("/v1/kov/moved/token");
    const auto moved = receive_console_reply(cloud_http_agent(), token, kConsoleReplyLimit, BodyAcrossOrigins::Refuse);
    if (!moved) return "same-origin 308: " + moved.error().text;
    return {};
  });
  if (!outcome) GTEST_SKIP() << "private mount namespaces are not available here (needs CAP_SYS_ADMIN)";
  EXPECT_EQ(*outcome, "");
  EXPECT_EQ(console.count("GET", "/v1/kov/me"), 11);
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(console.count("POST", "/v1/kov/auth/token"), 2);  // the refused one, and the 308's second hop
  const auto requests = console.requests();
  EXPECT_EQ(requests.back().body, R"({"code":"c","code_verifier":"v"})");
}

}  // namespace
}  // namespace kov::engines::cloud
