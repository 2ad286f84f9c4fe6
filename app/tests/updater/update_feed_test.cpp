/*
 * Tests the update feed reader, from text to network. parse_update_feed turns a JSON body into a
 * Latest holding a version, an optional AppImage download and an optional installer download.
 * update_feed_url picks the feed address from an environment table. fetch_update_feed downloads a
 * body from a local test HTTP server and parses it. Each listed failure must come back as a Failed
 * error that contains a given fragment of text.
 */
#include "updater/update_feed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_record_cases.hpp"
#include "test_http_server.hpp"
#include "updater_test_support.hpp"

namespace kov::app {

using namespace kov::engines;

namespace {

// These are the expected downloads, URL first and digest second, the same order the two-element
// appimage array uses. The installer one comes from the top-level url and sha256, the image one
// from appimage.
const Download kInstaller{"https://h/setup", "ab12"};
const Download kImage{"https://h/app.AppImage", "cd34"};

TEST(UpdateFeed, AcceptedForms) {
  // Each case gives a name, a body and the Latest it must yield: version, then the appimage
  // download, then the installer download. An installer appears only when url and sha256 are both
  // strings given once at the top level. Any other mix, such as a repeated url or a null sha256,
  // drops the installer silently instead of rejecting the body. Keys match by exact case, so
  // "Version" is just another ignored key.
  const std::vector<test::AcceptedJson<Latest>> cases = {
      {"installer only",
       R"({"version": "0.2.0", "url": "https://h/setup", "sha256": "ab12"})",
       {"0.2.0", std::nullopt, kInstaller}},
      {"appimage as object, other members ignored",
       R"({"version": "0.2.0", "appimage": {"sha256": "cd34", "url": "https://h/app.AppImage", "size": [1, {}]}})",
       {"0.2.0", kImage, std::nullopt}},
      {"appimage as array",
       R"({"version": "0.2.0", "appimage": ["https://h/app.AppImage", "cd34"]})",
       {"0.2.0", kImage, std::nullopt}},
      {"appimage null",
       R"({"version": "0.2.0", "appimage": null, "url": "https://h/setup", "sha256": "ab12"})",
       {"0.2.0", std::nullopt, kInstaller}},
      {"both",
       R"({"appimage": ["https://h/app.AppImage", "cd34"], "sha256": "ab12", "url": "https://h/setup", "version": "1"})",
       {"1", kImage, kInstaller}},
      {"other keys of any type",
       R"({"version": "0.2", "notes": {"a": [1, 2]}, "x": null, "n": 5, "Version": 3})",
       {"0.2", std::nullopt, std::nullopt}},
      {"url without sha256", R"({"version": "0.2", "url": "https://h/setup"})", {"0.2", std::nullopt, std::nullopt}},
      {"sha256 without url", R"({"version": "0.2", "sha256": "ab12"})", {"0.2", std::nullopt, std::nullopt}},
      {"url twice",
       R"({"version": "0.2", "url": "https://h/setup", "url": "https://h/setup", "sha256": "ab12"})",
       {"0.2", std::nullopt, std::nullopt}},
      {"sha256 twice",
       R"({"version": "0.2", "url": "https://h/setup", "sha256": "ab12", "sha256": "ab12"})",
       {"0.2", std::nullopt, std::nullopt}},
      {"numeric url", R"({"version": "0.2", "url": 5, "sha256": "ab12"})", {"0.2", std::nullopt, std::nullopt}},
      {"null sha256",
       R"({"version": "0.2", "url": "https://h/setup", "sha256": null})",
       {"0.2", std::nullopt, std::nullopt}},
      {"url and sha256 only inside appimage",
       R"({"version": "0.2", "appimage": {"url": "https://h/app.AppImage", "sha256": "cd34"}})",
       {"0.2", kImage, std::nullopt}},
      {"white space around", " \r\n\t{\"version\": \"0.2\"}\n\t \r\n", {"0.2", std::nullopt, std::nullopt}},
      {"empty version", R"({"version": ""})", {"", std::nullopt, std::nullopt}},
  };
  test::expect_accepted(parse_update_feed, cases);
}

TEST(UpdateFeed, RejectedFormsNameTheProblem) {
  // Each case names text the error must contain. The version must be a string given exactly once.
  // The appimage must be null, an object with one url string and one sha256 string, or an array of
  // exactly two strings. The top level must be an object.
  const std::vector<test::RejectedJson> cases = {
      {"no version", R"({"url": "u", "sha256": "s"})", "missing field `version`"},
      {"version twice", R"({"version": "0.2", "version": "0.2"})", "duplicate field `version`"},
      {"numeric version", R"({"version": 2})", "field `version`"},
      {"null version", R"({"version": null})", "field `version`"},
      {"version key case", R"({"VERSION": "0.2"})", "missing field `version`"},
      {"appimage string", R"({"version": "0.2", "appimage": "https://h/a", "url": "u", "sha256": "s"})",
       "invalid type string for `appimage`"},
      {"appimage number", R"({"version": "0.2", "appimage": 1})", "invalid type number for `appimage`"},
      {"appimage twice", R"({"version": "0.2", "appimage": null, "appimage": null})", "duplicate field `appimage`"},
      {"appimage without sha256", R"({"version": "0.2", "appimage": {"url": "u"}})", "missing field `sha256`"},
      {"appimage without url", R"({"version": "0.2", "appimage": {"sha256": "s"}})", "missing field `url`"},
      {"appimage url twice", R"({"version": "0.2", "appimage": {"url": "u", "url": "u", "sha256": "s"}})",
       "duplicate field `url`"},
      {"appimage numeric sha256", R"({"version": "0.2", "appimage": {"url": "u", "sha256": 1}})", "field `sha256`"},
      {"appimage short array", R"({"version": "0.2", "appimage": ["u"]})", "array of 2 strings"},
      {"appimage long array", R"({"version": "0.2", "appimage": ["u", "s", "t"]})", "array of 2 strings"},
      {"appimage array of numbers", R"({"version": "0.2", "appimage": [1, 2]})", "array of 2 strings"},
      {"top level array", R"([{"version": "0.2"}])", "invalid type array"},
      {"top level string", R"("0.2")", "invalid type string"},
      {"trailing characters", R"({"version": "0.2"} x)", "parse error"},
      {"two objects", R"({"version": "0.2"} {})", "parse error"},
      {"empty body", "", "parse error"},
      {"malformed", R"({"version": "0.2",})", "parse error"},
      {"invalid UTF-8", "{\"version\": \"\xFF\"}", "parse error"},
  };
  test::expect_rejected(parse_update_feed, cases);
}

TEST(UpdateFeed, AddressComesFromTheVariableWhenItIsText) {
  // This is the built-in address, used when the variable is absent or is not valid UTF-8.
  const std::string fallback = default_update_feed_url();
  EXPECT_EQ(fallback, "https://downloads.kovconvert.com/convert/linux/latest.json");
  struct Case {
    std::map<std::string, std::string> env;
    std::string url;
  };
  // An empty variable is still taken as given and yields an empty address. A value with an invalid
  // UTF-8 byte falls back to the built-in address.
  const std::vector<Case> cases = {
      {{}, fallback},
      {{{"KOV_UPDATE_FEED", "http://127.0.0.1:1/f.json"}}, "http://127.0.0.1:1/f.json"},
      {{{"KOV_UPDATE_FEED", ""}}, ""},
      {{{"KOV_UPDATE_FEED", "http://h/\xFF"}}, fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(update_feed_url(test::env_of(c.env)), c.url);
}

TEST(UpdateFeed, FetchedFromTheServer) {
  test::TestHttpServer server;
  const std::string good = R"({"version": "0.2.0", "url": "https://h/setup", "sha256": "ab12"})";
  server.route("/ok", test::body_route(good));
  // Padding with spaces to exactly kFeedBodyLimit bytes must still parse, because JSON allows
  // trailing white space. The /over body is one byte past the limit and must be refused as too
  // large.
  server.route("/limit", test::body_route(good + std::string(kFeedBodyLimit - good.size(), ' ')));
  server.route("/over", test::body_route(good + std::string(kFeedBodyLimit - good.size() + 1, ' ')));
  // The brace after the object makes the body invalid JSON, which is reported under the "json: "
  // prefix.
  server.route("/trailing", test::body_route(good + "\n}"));
  server.route("/error", test::body_route(good, 500));
  server.route("/appimage-string", test::body_route(R"({"version": "0.2.0", "appimage": "x"})"));

  auto ok = fetch_update_feed(server.url("/ok"));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->installer, kInstaller);
  auto at_limit = fetch_update_feed(server.url("/limit"));
  EXPECT_TRUE(at_limit) << at_limit.error().display();

  struct Case {
    std::string address;
    std::string fragment;
  };
  // The empty fragment, used for an empty address and for a connection to local port 1, only
  // demands non-empty text, because find of "" matches at position 0.
  const std::vector<Case> failures = {
      {server.url("/over"), "larger than request limit"},
      {server.url("/trailing"), "json: "},
      {server.url("/error"), "http status: 500"},
      {server.url("/missing"), "http status: 404"},
      {server.url("/appimage-string"), "json: "},
      {"", ""},
      {"http://127.0.0.1:1/f.json", ""},
  };
  for (const auto& c : failures) {
    auto latest = fetch_update_feed(c.address);
    ASSERT_FALSE(latest) << c.address;
    // Size, JSON, HTTP status and connection failures all share the Failed kind, so only the text
    // tells them apart.
    EXPECT_EQ(latest.error().kind, EngineError::Kind::Failed) << c.address;
    EXPECT_FALSE(latest.error().text.empty()) << c.address;
    EXPECT_NE(latest.error().text.find(c.fragment), std::string::npos) << c.address << ": " << latest.error().text;
  }
  // No request headers or body of our own beyond what the client always sends.
  EXPECT_EQ(server.last_head("/ok").rfind("GET /ok HTTP/1.1\r\n", 0), 0u);
}

}  // namespace
}  // namespace kov::app
