#include "tools/tools_manifest.hpp"

#include <gtest/gtest.h>

#include "json_record_cases.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"

namespace kov::engines {
namespace {

TEST(ToolsManifest, AcceptedForms) {
  const std::vector<test::AcceptedJson<ToolsManifest>> cases = {
      {"objects with extra members",
       R"({"pandoc": {"url": "https://h/p.zip", "sha256": "AB", "version": "3.1", "size": [1, {"x": 2}]},
           "typst": {"sha256": "cd", "url": "https://h/t.zip"}})",
       {{"pandoc", {"https://h/p.zip", "AB"}}, {"typst", {"https://h/t.zip", "cd"}}}},
      {"array entry", R"({"pandoc": ["https://h/p.zip", "ab"]})", {{"pandoc", {"https://h/p.zip", "ab"}}}},
      {"later id wins",
       R"({"pandoc": ["u1", "s1"], "pandoc": {"url": "u2", "sha256": "s2"}})",
       {{"pandoc", {"u2", "s2"}}}},
      {"trailing white space", "{\"pandoc\": [\"u\", \"s\"]} \n\t ", {{"pandoc", {"u", "s"}}}},
      {"empty object", "{}", {}},
      {"id case kept", R"({"Pandoc": ["u", "s"]})", {{"Pandoc", {"u", "s"}}}},
  };
  test::expect_accepted(parse_tools_manifest, cases);
}

TEST(ToolsManifest, RejectedFormsNameTheProblem) {
  const std::vector<test::RejectedJson> cases = {
      {"missing sha256", R"({"pandoc": {"url": "u"}})", "missing field `sha256`"},
      {"missing url", R"({"pandoc": {"sha256": "s"}})", "missing field `url`"},
      {"duplicate url", R"({"pandoc": {"url": "u", "url": "v", "sha256": "s"}})", "duplicate field `url`"},
      {"duplicate sha256", R"({"pandoc": {"url": "u", "sha256": "s", "sha256": "s"}})", "duplicate field `sha256`"},
      {"number url", R"({"pandoc": {"url": 5, "sha256": "s"}})", "field `url`"},
      {"case-sensitive members", R"({"pandoc": {"URL": "u", "sha256": "s"}})", "missing field `url`"},
      {"short array", R"({"pandoc": ["u"]})", "invalid length 1"},
      {"long array", R"({"pandoc": ["u", "s", "t"]})", "invalid length 3"},
      {"array of numbers", R"({"pandoc": [1, 2]})", "invalid type"},
      {"entry is a string", R"({"pandoc": "u"})", "invalid type string"},
      {"bad first of a duplicate id", R"({"pandoc": 5, "pandoc": ["u", "s"]})", "invalid type number"},
      {"top level array", R"([["u", "s"]])", "expected a map"},
      {"top level string", R"("x")", "expected a map"},
      {"trailing bytes", R"({"pandoc": ["u", "s"]} x)", "parse error"},
      {"two documents", R"({} {})", "parse error"},
      {"empty text", "", "parse error"},
      {"invalid UTF-8", "{\"pandoc\": [\"\xFF\", \"s\"]}", "parse error"},
  };
  test::expect_rejected(parse_tools_manifest, cases);
}

TEST(ToolsManifest, AddressComesFromTheVariableWhenItIsText) {
  const std::string fallback = default_tools_manifest_url();
  EXPECT_EQ(fallback.rfind("https://", 0), 0u);
  EXPECT_TRUE(fallback.ends_with("/convert/tools/linux/manifest.json"));
  struct Case {
    std::optional<std::string> value;
    std::string url;
  };
  const std::vector<Case> cases = {
      {std::nullopt, fallback},
      {"http://127.0.0.1:1/m.json", "http://127.0.0.1:1/m.json"},
      {"", ""},
      {"http://h/\xFF", fallback},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env("KOV_TOOLS_MANIFEST", c.value);
    EXPECT_EQ(tools_manifest_url(), c.url);
  }
}

TEST(ToolsManifest, FetchFailuresBecomeFailedWithTheirText) {
  test::TestHttpServer server;
  server.route("/ok.json", test::body_route(R"({"typst": ["u", "s"]})"));
  server.route("/bad.json", test::body_route(R"({"typst": {"url": "u"}})"));
  server.route("/huge.json", test::body_route(std::string(kManifestBodyLimit + 1, ' ')));

  auto ok = fetch_tools_manifest(server.url("/ok.json"));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->at("typst"), (ToolsEntry{"u", "s"}));

  auto missing = fetch_tools_manifest(server.url("/none.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), EngineError::failed("http status: 404"));

  auto bad = fetch_tools_manifest(server.url("/bad.json"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, EngineError::Kind::Failed);
  EXPECT_EQ(bad.error().text.rfind("json: missing field `sha256`", 0), 0u) << bad.error().text;

  auto huge = fetch_tools_manifest(server.url("/huge.json"));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), EngineError::failed("the response body is larger than request limit: 10485760"));

  auto empty = fetch_tools_manifest("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, EngineError::Kind::Failed);
}

}  // namespace
}  // namespace kov::engines
